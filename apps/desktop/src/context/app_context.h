#pragma once
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/context.h"

namespace orvane::context {

// The content security policy of the served UI pages, and the development form used while the UI
// comes from the development server at the development URL.
std::string content_security_policy();
std::string development_content_security_policy();

// The compiled-in application configuration: identity, the main window, the two policies, the build and
// bundle settings and the updater's settings.
shell::AppConfig app_config();
shell::PackageInfo package_info();

// Builds the application context from constants and the embedded asset table: configuration, assets,
// package information and the command authority. Start-up calls it once, on its context thread. Fails
// only on a build fault (a version that is no semantic version, a grant pattern that does not compile).
base::Result<shell::Context> generate_app_context(std::unique_ptr<const shell::AssetTable> assets);

}  // namespace orvane::context
