// The GTK app that tests and benchmarks stand their tabs in: one main window on about:blank whose
// page is the program's, and tabs without a bridge. Header only: its users link the shell, the
// testing library does not.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "shell/app.h"
#include "shell/builder.h"

namespace orvane::testing {

inline base::Result<std::unique_ptr<shell::App>> build_tab_test_app(std::string product_name) {
    shell::Context context;
    context.config.product_name = std::move(product_name);
    shell::WindowConfig main;
    main.label = "main";
    main.url = "about:blank";
    main.width = 1000;
    main.height = 700;
    context.config.windows.push_back(main);
    return shell::Builder()
        .backend(shell::BackendKind::Gtk)
        .bridge_policy([](std::string_view label) {
            return label == "main" ? shell::BridgeKind::App : shell::BridgeKind::None;
        })
        .build(std::move(context));
}

}  // namespace orvane::testing
