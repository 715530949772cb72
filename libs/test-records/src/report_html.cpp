/*
 * Renders a report as one HTML page with its styles, and the player script if there is one, inside
 * it; screenshots and recordings are linked by relative name. render_report_html walks the report
 * from top to bottom and appends to a Page, whose string is taken at the end. Text from the report
 * is escaped on its way in, while file names go into links and the script only after a check of
 * their characters. No masking and no counting happens here, so the report must arrive masked and
 * with its totals computed.
 */
#include <fmt/format.h>

#include "base/json_write.h"
#include "base/time_text.h"
#include "capture/perf_text.h"
#include "test_records/report_files.h"

namespace orvane::test_records {
namespace {

// Goes through the text once, so the & of an entity it has just written is not escaped again. For
// "a<b" it copies "a", adds "&lt;", moves run to 2 and copies "b" after the loop. Both quote
// characters are covered, so the result also fits inside a quoted attribute.
void append_html_escaped(std::string& out, std::string_view text) {
    // Runs without a special character are copied whole.
    std::size_t run = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        std::string_view entity;
        switch (text[pos]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&#39;"; break;
            // Inside the switch, continue applies to the for loop: an ordinary character skips the
            // appends below and stays part of the current run.
            default: continue;
        }
        out.append(text, run, pos - run);
        out.append(entity);
        run = pos + 1;
    }
    // When the text is empty or ends in a special character, run equals its size and this appends
    // nothing.
    out.append(text, run, std::string_view::npos);
}

// Badges and cards share the status classes, so the .card.passed group sets the card background
// back after .passed has coloured it. The negative margins of .mk are half its 16px size, which
// puts the centre of the dot, and not its corner, on the given position.
constexpr std::string_view style_sheet = R"css(:root{--bg:#0f1115;--card:#171a21;--line:#2a2f3a;--text:#e7e9ee;--muted:#9aa3b2;--ok:#2fb67c;--bad:#e5484d;--run:#d4a72c;--code:#11141a}
@media (prefers-color-scheme: light){:root{--bg:#f6f7f9;--card:#fff;--line:#e2e5ea;--text:#16181d;--muted:#5d6675;--code:#f1f3f6}}
*{box-sizing:border-box}body{margin:0;background:var(--bg);color:var(--text);font:14px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
main{max-width:1100px;margin:0 auto;padding:24px}h1{font-size:22px;margin:0 0 8px}h2{font-size:16px;margin:0}h3{font-size:13px;margin:14px 0 6px;color:var(--muted);text-transform:uppercase;letter-spacing:.04em}
code,pre{background:var(--code);border-radius:6px;font:12px/1.45 ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}code{padding:1px 5px}pre{padding:10px;white-space:pre-wrap;word-break:break-all;overflow-wrap:anywhere}
.badge{display:inline-block;padding:2px 10px;border-radius:999px;color:#fff;font-weight:700;font-size:12px;vertical-align:middle}
.passed{background:var(--ok)}.failed{background:var(--bad)}.running{background:var(--run)}
.card.passed,.card.failed,.card.running{background:var(--card)}.card.passed{border-left:4px solid var(--ok)}.card.failed{border-left:4px solid var(--bad)}.card.running{border-left:4px solid var(--run)}
.ok{color:var(--ok)}.ko{color:var(--bad)}.warn{color:var(--run)}.muted{color:var(--muted)}.meta{color:var(--muted);margin:4px 0}
.err{background:rgba(229,72,77,.12);border:1px solid rgba(229,72,77,.4);border-radius:8px;padding:8px 10px;margin:8px 0;white-space:pre-wrap;overflow-wrap:anywhere}
.summary{display:flex;flex-wrap:wrap;gap:10px;margin:16px 0}.stat{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:10px 14px;min-width:120px}.stat b{display:block;font-size:20px}
.card{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:16px;margin:16px 0}.head{display:flex;justify-content:space-between;align-items:center;gap:12px}
.shots{display:flex;flex-wrap:wrap;gap:10px}.shots a{width:260px;color:var(--text);text-decoration:none}.shots img{width:260px;height:160px;object-fit:cover;object-position:top;border:1px solid var(--line);border-radius:6px;display:block}.shots span{font-size:12px}
.tl{display:flex;flex-direction:column;gap:10px}.act{display:flex;gap:12px;align-items:flex-start}
.thumb{position:relative;display:block;width:260px;flex:none;border:1px solid var(--line);border-radius:6px;overflow:hidden}.thumb img{width:100%;display:block}
.mk{position:absolute;width:16px;height:16px;margin:-8px 0 0 -8px;border-radius:50%;background:#ff3b6b;border:2px solid #fff;box-shadow:0 0 0 4px rgba(255,59,107,.35)}
.bx{position:absolute;border:2px solid #ff3b6b;border-radius:4px}
table{border-collapse:collapse;font-size:12px;width:100%}td,th{border:1px solid var(--line);padding:4px 6px;text-align:left;vertical-align:top}
details summary{color:var(--muted);cursor:pointer}footer{color:var(--muted);font-size:12px;margin-top:24px})css";

constexpr std::string_view player_script = R"js((function(){var F=[%FRAMES%];var i=0,t=null;var img=document.getElementById('pf'),b=document.getElementById('pp'),r=document.getElementById('pr'),l=document.getElementById('pt');
r.max=F.length-1;function show(n){i=Math.max(0,Math.min(F.length-1,n));img.src=F[i][0];r.value=i;l.textContent=(F[i][1]/1000).toFixed(1)+' s \u00b7 '+(i+1)+'/'+F.length;}
function stop(){if(t)clearTimeout(t);t=null;b.textContent='\u25b6';}
function step(){if(i>=F.length-1){stop();return;}show(i+1);var d=i>0?F[i][1]-F[i-1][1]:100;t=setTimeout(step,Math.max(30,Math.min(2000,d)));}
r.addEventListener('input',function(){show(+r.value);});b.addEventListener('click',function(){if(t){stop();return;}b.textContent='\u275a\u275a';step();});show(0);})();)js";

// The class names in the style sheet are the same words as in the JSON; display_word gives the
// capitalised form for readers.
std::string_view class_word(Status s) { return status_name(s); }

std::string_view display_word(Status s) {
    switch (s) {
        case Status::running: return "Running";
        case Status::passed: return "Passed";
        case Status::failed: return "Failed";
    }
    return "Running";
}

// Below one second the exact milliseconds are shown, from there on seconds with one decimal and no
// minutes: 999 gives "999 ms", 1000 gives "1.0 s" and 61500 gives "61.5 s".
std::string duration_text(std::uint64_t ms) {
    if (ms < 1000) return fmt::format("{} ms", ms);
    return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
}

// Accepts at most 120 characters out of lower-case letters, digits, '-' and '.', with no ".." and
// with the ending ".png". There is no slash, so the name stays in the report's folder, and no
// quote or '<', so callers put it into an attribute without escaping. "01-login.png" passes;
// "Login.png" and "a/b.png" do not.
bool safe_png_name(std::string_view name) {
    if (name.empty() || name.size() > 120 || name.find("..") != std::string_view::npos || !name.ends_with(".png")) return false;
    return std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

bool dom_snapshot_link(std::string_view name) {
    constexpr std::string_view suffix = ".dom.txt";
    // The name must be longer than the suffix, so a bare ".dom.txt" is refused.
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
    // Swaps the suffix to reuse the PNG rules: "02-form.dom.txt" is checked as "02-form.png". The
    // length limit applies to the swapped name, so the part before the suffix can have up to 116
    // characters.
    return safe_png_name(std::string(name.substr(0, name.size() - suffix.size())) + ".png");
}

// After "frames/" only digits, '.' and the letters of "png" may follow, so "frames/0001.png"
// passes and a second slash does not. No quote or backslash can occur, which lets the name go into
// the player script as a string literal without escaping.
bool frame_file(std::string_view name) {
    constexpr std::string_view prefix = "frames/";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    return std::ranges::all_of(name.substr(prefix.size()), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'g' || c == 'n' || c == 'p'; });
}

// A free JSON member as a cell: a string unchanged, anything else as compact JSON.
std::string member_text(const nlohmann::json& object, const char* key) {
    // A value that is not an object, or that lacks the key, gives an empty cell. The text is
    // returned unescaped, so callers pass it through html_escape.
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end()) return {};
    return it->is_string() ? it->get<std::string>() : base::write_json(*it);
}

// Returns a class of the style sheet; a vital without a rating is shown muted and not as good or
// bad.
std::string vital_class(const capture::Vital& v) {
    if (!v.rating) return "muted";
    switch (*v.rating) {
        case capture::Rating::good: return "ok";
        case capture::Rating::needs_improvement: return "warn";
        case capture::Rating::poor: return "ko";
    }
    return "muted";
}

// whole must not be zero; the caller checks the viewport size first. 320 of 1280 gives "25.00".
// The format uses a point as decimal sign in every locale, which CSS needs.
std::string fmt_pct(double part, double whole) { return fmt::format("{:.2f}", part / whole * 100.0); }

// Collects the page in one string. raw() is for markup and for text that is already escaped, esc()
// for text from the report; passing report text straight to raw() would let it act as markup.
class Page {
public:
    Page() { m_out.reserve(std::size_t{16} * 1024); }
    // Moves the buffer out, so this has to be the last call on the page.
    std::string take() { return std::move(m_out); }

    void raw(std::string_view s) { m_out += s; }
    void esc(std::string_view s) { append_html_escaped(m_out, s); }

    void assertion_list(const std::vector<Assertion>& list) {
        if (list.empty()) return;
        raw("<h3>Assertions</h3><ul>");
        for (const Assertion& a : list) {
            raw(a.pass ? "<li><span class=\"ok\">✓</span> <code>expect." : "<li><span class=\"ko\">✗</span> <code>expect.");
            esc(a.kind);
            raw("</code> ");
            esc(a.description);
            // Only a passed assertion shows its message here; the box drawn by failed_assertion
            // shows the message along with the expected and actual values.
            if (a.pass && a.message) {
                raw(" <span class=\"muted\">— ");
                esc(*a.message);
                raw("</span>");
            }
            raw("</li>");
        }
        raw("</ul>");
    }

    void failed_assertion(const Assertion& a) {
        raw("<div class=\"err\"><b>Failed assertion</b> (<code>expect.");
        esc(a.kind);
        raw("</code>): ");
        esc(a.description);
        if (a.expected) raw("<br>Expected: <code>" + html_escape(*a.expected) + "</code>");
        if (a.actual) raw("<br>Actual: <code>" + html_escape(*a.actual) + "</code>");
        if (a.message) raw("<br>" + html_escape(*a.message));
        raw("</div>");
    }

    void error_box(const std::string& error) { raw("<div class=\"err\"><b>Error:</b> " + html_escape(error) + "</div>"); }

    // Only the body is escaped. The summary goes in as it is, so a caller that builds it from
    // report text must escape that part first.
    void pre_details(std::string_view summary, std::string_view body) {
        raw("<details><summary>");
        raw(summary);
        raw("</summary><pre>");
        esc(body);
        raw("</pre></details>");
    }

    void evidence(const Evidence& e) {
        if (e.url || e.title) {
            raw("<h3>Page</h3><div>");
            if (e.title) raw("<b>" + html_escape(*e.title) + "</b><br>");
            if (e.url) raw("<code>" + html_escape(*e.url) + "</code>");
            raw("</div>");
        }
        if (!e.screenshots.empty()) {
            raw("<h3>Screenshots</h3><div class=\"shots\">");
            for (const Shot& s : e.screenshots) {
                // Escaped once here, since the label is used in the text and also in the alt
                // attribute below.
                const std::string label = html_escape(s.automatic ? s.name + " (automatic)" : s.name);
                // Snapshots are tested first and get a text link, as there is no picture to show.
                // A name that fits neither pattern is not linked at all, and only its label
                // appears.
                if (dom_snapshot_link(s.file)) {
                    raw(fmt::format("<a href=\"{}\" target=\"_blank\"><span>{} (DOM snapshot)</span></a>", s.file, label));
                } else if (safe_png_name(s.file)) {
                    raw(fmt::format("<a href=\"{0}\" target=\"_blank\"><img src=\"{0}\" alt=\"{1}\" loading=\"lazy\"><span>{1}</span></a>",
                                    s.file, label));
                } else {
                    raw("<span>" + label + "</span>");
                }
            }
            raw("</div>");
        }
        if (e.network) {
            const NetEvidence& n = *e.network;
            raw(fmt::format("<h3>Network</h3><div>{} requests during the step · <span class=\"{}\">{} failed</span></div>", n.total,
                            n.failed != 0 ? "ko" : "ok", n.failed));
            if (!n.failing.empty()) {
                raw("<table><tr><th>Method</th><th>URL</th><th>Status</th><th>Duration</th><th>Detail</th></tr>");
                // The failing requests are free JSON, so any member may be absent or of another
                // type. member_text turns an absent one into an empty cell and a numeric status
                // into its digits.
                for (const nlohmann::json& f : n.failing) {
                    raw(fmt::format("<tr><td>{}</td><td><code>{}</code></td><td class=\"ko\">{}</td><td>{} ms</td><td>",
                                    html_escape(member_text(f, "method")), html_escape(member_text(f, "url")),
                                    html_escape(member_text(f, "status")), html_escape(member_text(f, "durationMs"))));
                    // On a const JSON value, operator[] with an absent key is undefined behaviour,
                    // so contains() has to come first; the loop over the bodies below keeps the
                    // same order of checks.
                    if (f.is_object() && f.contains("error") && f["error"].is_string())
                        raw("<div class=\"ko\">" + html_escape(f["error"].get<std::string>()) + "</div>");
                    const std::pair<const char*, const char*> bodies[] = {{"responseBody", "Response body"},
                                                                          {"requestBody", "Request body"},
                                                                          {"responseHeaders", "Response headers"},
                                                                          {"requestHeaders", "Request headers"}};
                    for (const auto& [key, word] : bodies) {
                        if (!f.is_object() || !f.contains(key) || f[key].is_null()) continue;
                        const nlohmann::json& v = f[key];
                        // A string body is shown as its own text; dumping it as JSON would add
                        // quotes and escape its line breaks. pre_details does the HTML escaping in
                        // both cases.
                        pre_details(word, v.is_string() ? v.get<std::string>() : base::write_json_pretty(v));
                    }
                    raw("</td></tr>");
                }
                raw("</table>");
            }
            if (!n.lines.empty()) {
                std::string joined;
                for (const std::string& line : n.lines) joined += (joined.empty() ? "" : "\n") + line;
                // The number counts the lines kept in the report, whereas the heading above shows
                // n.total.
                pre_details(fmt::format("All requests ({}{})", n.lines.size(), n.truncated ? ", truncated" : ""), joined);
            }
        }
        if (!e.console.empty()) {
            raw("<h3>Console (errors and warnings)</h3><ul>");
            for (const ConsoleLine& c : e.console) {
                raw(fmt::format("<li><span class=\"{}\">{}{}</span> {}", c.level == "error" ? "ko" : "muted", html_escape(c.level),
                                c.kind ? "/" + html_escape(*c.kind) : "", html_escape(c.text)));
                if (c.source) raw(" <span class=\"muted\">@" + html_escape(*c.source) + "</span>");
                raw("</li>");
            }
            raw("</ul>");
        }
        if (!e.errors.empty()) {
            raw("<h3>Error Inbox</h3><ul>");
            for (const ErrorLine& g : e.errors) {
                raw(fmt::format("<li><code>{}</code> <b>{}</b> ×{} {}", html_escape(g.id), html_escape(g.kind), g.count, html_escape(g.message)));
                if (g.action) raw(" <span class=\"muted\">| after " + html_escape(*g.action) + "</span>");
                if (g.at) raw(" <span class=\"muted\">| at " + html_escape(*g.at) + "</span>");
                raw("</li>");
            }
            raw("</ul>");
        }
        if (!e.errorDetails.empty()) {
            // The parentheses matter: nlohmann::json with braces could take the list as a single
            // element and wrap it in a second array.
            pre_details(fmt::format("Error details ({}) — stack, request and redacted response", e.errorDetails.size()),
                        base::write_json_pretty(nlohmann::json(e.errorDetails)));
        }
        if (e.debug) pre_details("For debugging with an agent (MCP)", base::write_json_pretty(*e.debug));
        if (!e.notes.empty()) {
            raw("<h3>Notes</h3><ul>");
            for (const std::string& note : e.notes) raw("<li class=\"muted\">" + html_escape(note) + "</li>");
            raw("</ul>");
        }
    }

    // Draws one row of the timeline: an optional thumbnail on the left, then the result, the
    // caption or tool name, the target, the duration and any error. An action with a caption shows
    // that in place of the tool name.
    void action(const Action& a) {
        raw("<div class=\"act\">");
        if (a.shot && dom_snapshot_link(*a.shot)) {
            raw(fmt::format("<a class=\"thumb\" href=\"{}\" target=\"_blank\">DOM snapshot</a>", *a.shot));
        } else if (a.shot && safe_png_name(*a.shot)) {
            raw(fmt::format("<a class=\"thumb\" href=\"{0}\" target=\"_blank\"><img src=\"{0}\" alt=\"\" loading=\"lazy\">", *a.shot));
            // The marker needs a positive viewport size, because its position is a share of that
            // size, and it is left out when the action navigated. Percentages keep it in place
            // although the thumbnail is scaled down: x = 320 in a viewport 1280 wide is drawn at
            // 25.00%.
            if (a.point && !a.navigated && a.point->vw > 0 && a.point->vh > 0) {
                const Point& p = *a.point;
                // The box is drawn only when all four of its parts are set. It comes before the
                // dot, so the dot is painted on top of it.
                if (p.bx && p.by && p.bw && p.bh) {
                    raw(fmt::format("<span class=\"bx\" style=\"left:{}%;top:{}%;width:{}%;height:{}%\"></span>", fmt_pct(*p.bx, p.vw),
                                    fmt_pct(*p.by, p.vh), fmt_pct(*p.bw, p.vw), fmt_pct(*p.bh, p.vh)));
                }
                raw(fmt::format("<span class=\"mk\" style=\"left:{}%;top:{}%\"></span>", fmt_pct(p.x, p.vw), fmt_pct(p.y, p.vh)));
            }
            raw("</a>");
        }
        raw(fmt::format("<div><span class=\"{}\">{}</span> ", a.ok ? "ok" : "ko", a.ok ? "✓" : "✗"));
        raw(a.caption ? "<b>" + html_escape(*a.caption) + "</b>" : "<code>" + html_escape(a.tool) + "</code>");
        if (a.target) raw(" <code>" + html_escape(*a.target) + "</code>");
        raw(" <span class=\"muted\">" + duration_text(a.ms));
        if (a.point) raw(fmt::format(" · ({:.0f}, {:.0f})", a.point->x, a.point->y));
        raw("</span>");
        if (a.navigated) raw(" <span class=\"muted\">· navigated</span>");
        if (a.error) raw("<div class=\"ko\">" + html_escape(*a.error) + "</div>");
        raw("</div></div>");
    }

private:
    std::string m_out;
};

// An absent time is shown as a dash, so it cannot be mistaken for a measured 0.
std::string load_time(const std::optional<double>& ms) {
    if (!ms) return "\u2014";
    return capture::format_ms(*ms);
}

}  // namespace

// For text that is joined or formatted into a larger string; Page::esc appends to the page without
// this extra copy.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_html_escaped(out, text);
    return out;
}

std::string render_report_html(const Report& r) {
    Page page;
    // Points into r.video->frames and holds only the frames whose names pass frame_file. The
    // pointers stay valid because r is not changed during the call.
    std::vector<const Frame*> frames;
    if (r.video)
        for (const Frame& f : r.video->frames)
            if (frame_file(f.file)) frames.push_back(&f);
    const bool player = r.video && r.video->frames.size() >= 2;
    // The policy starts by forbidding everything and then allows what the page uses: its inline
    // styles, and images and media from its own place or from disk. Inline script is allowed only
    // when the player is included; without that, the browser would refuse to run it. The style
    // sheet is passed as an argument because its braces would be read as placeholders in the
    // format string.
    page.raw(fmt::format(
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
        "initial-scale=1\"><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file: data:; "
        "media-src 'self' file:; style-src 'unsafe-inline'{}\"><title>{} — {} · Orvane</title><style>{}</style></head><body><main>",
        player ? "; script-src 'unsafe-inline'" : "", html_escape(r.name), display_word(r.status), style_sheet));
    page.raw(fmt::format("<h1>{} <span class=\"badge {}\">{}</span></h1>", html_escape(r.name), class_word(r.status), display_word(r.status)));
    page.raw(fmt::format("<div class=\"meta\">Run <code>{}</code> · started {} · duration {}{}</div>", html_escape(r.id),
                         base::utc_timestamp_text(r.startedAt), duration_text(r.durationMs),
                         r.tabId ? " · tab <code>" + html_escape(*r.tabId) + "</code>" : ""));
    if (r.testId || r.ticket || r.env) {
        page.raw("<div class=\"meta\">");
        if (r.testId) page.raw("Saved test <code>" + html_escape(*r.testId) + "</code>");
        if (r.ticket) page.raw(" · ticket <code>" + html_escape(*r.ticket) + "</code>");
        if (r.env) page.raw(" · env <code>" + html_escape(*r.env) + "</code>");
        page.raw("</div>");
    }
    const Summary& t = r.totals;
    page.raw("<div class=\"summary\">");
    // Callers give an empty class for a failure count of zero, so only a real failure is coloured
    // red.
    const auto stat = [&](std::string_view cls, std::uint64_t n, std::string_view label) {
        page.raw(fmt::format("<div class=\"stat\"><b class=\"{}\">{}</b>{}</div>", cls, n, label));
    };
    stat("", t.steps, "Steps");
    stat("ok", t.passed, "Passed");
    stat(t.failed ? "ko" : "", t.failed, "Failed");
    stat("", t.assertions, "Assertions");
    stat(t.assertionsFailed ? "ko" : "", t.assertionsFailed, "Failed assertions");
    stat("", t.screenshots, "Screenshots");
    page.raw("</div>");
    if (r.continueOnFailure) page.raw("<p class=\"meta\">Mode: keep going after a failure (continueOnFailure).</p>");
    // pre_details escapes the summary, so its Markdown source is shown for copying and is not
    // rendered.
    if (!r.summary.empty()) page.pre_details("Markdown summary (to paste into an issue)", r.summary);
    if (r.video) {
        const Video& v = *r.video;
        page.raw(fmt::format("<section class=\"card\"><div class=\"head\"><h2>Recording</h2><span class=\"muted\">{} frames · {} fps · {}{}</span></div>",
                             v.frames.size(), v.fps, duration_text(v.durationMs), v.truncated ? " · truncated" : ""));
        // Only these two exact names are ever used, and they are written out as literals. An unset
        // optional is unequal to either. When both files exist the video is shown and the animated
        // picture is not.
        if (v.mp4 == "recording.mp4") {
            page.raw("<video controls preload=\"metadata\" src=\"recording.mp4\" style=\"width:100%;border-radius:8px\"></video>");
        } else if (v.file == "recording.png") {
            page.raw("<a href=\"recording.png\" target=\"_blank\"><img src=\"recording.png\" alt=\"Animated recording\" "
                     "style=\"width:100%;border-radius:8px;border:1px solid var(--line)\"></a>");
        }
        if (player) {
            // Each entry becomes ["file",offset]. With startedAt = 1000, a frame taken at 1250
            // gets the offset 250, and one stamped before the start gets 0 and not a negative
            // time.
            std::string list;
            for (const Frame* f : frames)
                list += fmt::format("{}[\"{}\",{}]", list.empty() ? "" : ",", f->file, f->ts >= r.startedAt ? f->ts - r.startedAt : 0);
            std::string script(player_script);
            // 8 is the length of "%FRAMES%". The marker has to stay in player_script, since
            // replace() throws when find() returns npos. A plain replacement is used because the
            // braces of the script would clash with fmt.
            script.replace(script.find("%FRAMES%"), 8, list);
            // The script comes after the image, button, slider and label, because it looks them up
            // by id as soon as it runs.
            page.raw("<details><summary>Frame-by-frame player</summary><div><img id=\"pf\" alt=\"\" style=\"width:100%;border-radius:8px\">"
                     "<div><button id=\"pp\" type=\"button\">▶</button> <input id=\"pr\" type=\"range\" min=\"0\" value=\"0\"> "
                     "<span id=\"pt\" class=\"muted\"></span></div></div><script>" + script + "</script></details>");
        }
        if (!v.notes.empty()) {
            page.raw("<ul>");
            for (const std::string& note : v.notes) page.raw("<li class=\"muted\">" + html_escape(note) + "</li>");
            page.raw("</ul>");
        }
        page.raw("</section>");
    }
    if (r.error || r.failedAssertion || !r.assertions.empty()) {
        page.raw(fmt::format("<section class=\"card {}\"><div class=\"head\"><h2>Outside the steps</h2></div>",
                             r.error || r.failedAssertion ? "failed" : "passed"));
        if (r.error) page.error_box(*r.error);
        if (r.failedAssertion) page.failed_assertion(*r.failedAssertion);
        page.assertion_list(r.assertions);
        if (r.evidence) page.evidence(*r.evidence);
        page.raw("</section>");
    }
    // One table row per navigation, followed by a collapsible text version of each record.
    if (!r.performance.empty()) {
        page.raw("<section class=\"card\"><div class=\"head\"><h2>Performance</h2></div><table><tr><th>navId</th><th>Page</th><th>TTFB</th>"
                 "<th>FCP</th><th>LCP</th><th>CLS</th><th>INP</th><th>DOMContentLoaded</th><th>Load</th><th>Resources</th></tr>");
        for (const capture::PerfRecord& p : r.performance) {
            page.raw(fmt::format("<tr><td>{}</td><td><code>{}</code></td>", p.navId, html_escape(p.url)));
            // The order has to match the table header: TTFB, FCP, LCP, CLS, INP. The pointers
            // refer to p, so no vital is copied.
            const std::pair<VitalMetric, const capture::Vital*> vitals[] = {{VitalMetric::ttfb, &p.vitals.ttfb},
                                                                            {VitalMetric::fcp, &p.vitals.fcp},
                                                                            {VitalMetric::lcp, &p.vitals.lcp},
                                                                            {VitalMetric::cls, &p.vitals.cls},
                                                                            {VitalMetric::inp, &p.vitals.inp}};
            for (const auto& [metric, vital] : vitals)
                page.raw(fmt::format("<td class=\"{}\">{}</td>", vital_class(*vital), html_escape(report_vital_text(metric, *vital))));
            // The page document is counted apart from its resources, so both are added: 300000
            // bytes of resources and a document of 20000 give 320000. A record without navigation
            // data counts the resources alone.
            const double weight = p.resources.transferBytes + (p.navigation ? p.navigation->transferBytes : 0.0);
            // Both a missing navigation and a navigation without that time end up as an empty
            // optional, which load_time shows as a dash.
            page.raw(fmt::format("<td>{}</td><td>{}</td><td>{} · {}</td></tr>",
                                 load_time(p.navigation ? p.navigation->domContentLoadedMs : std::nullopt),
                                 load_time(p.navigation ? p.navigation->loadMs : std::nullopt), p.resources.count,
                                 capture::format_bytes(weight)));
        }
        page.raw("</table>");
        // The URL is escaped here because it goes into the summary, which pre_details does not
        // escape. The rendered record is passed plain, as escaping it here too would show the
        // entities as text.
        for (const capture::PerfRecord& p : r.performance)
            page.pre_details(fmt::format("navId {} · {}", p.navId, html_escape(p.url)), capture::render_perf_record(p));
        page.raw("<p class=\"meta\">Web-vitals thresholds (good / needs improvement / poor): TTFB 0.8/1.8 s · FCP 1.8/3 s · LCP 2.5/4 s · "
                 "CLS 0.1/0.25 · INP 200/500 ms. n/a: not measured by WebKit; —: not observed yet.</p></section>");
    }
    if (r.steps.empty()) {
        // Goes straight to raw() and not through fmt, so the braces in the sample call can stand
        // as they are.
        page.raw("<p class=\"muted\">This test recorded no steps (use orvane.step(name, async () =&gt; {…})).</p>");
    }
    for (const Step& s : r.steps) {
        // The arguments are numbered because the status class and the step index both appear
        // twice. The index also makes the id of the section, so step 3 can be reached as #step-3.
        page.raw(fmt::format("<section class=\"card {0}\" id=\"step-{1}\"><div class=\"head\"><h2>Step {1} · {2}</h2><span><span "
                             "class=\"muted\">{3}</span> <span class=\"badge {0}\">{4}</span></span></div>",
                             class_word(s.status), s.index, html_escape(s.name), duration_text(s.durationMs), display_word(s.status)));
        // The order within a card is fixed: what went wrong first, then the assertions, the
        // actions and the evidence. The lists draw nothing when empty, so a step without data
        // leaves just its heading.
        if (s.error) page.error_box(*s.error);
        if (s.failedAssertion) page.failed_assertion(*s.failedAssertion);
        page.assertion_list(s.assertions);
        if (!s.actions.empty()) {
            page.raw("<h3>Actions</h3><div class=\"tl\">");
            for (const Action& a : s.actions) page.action(a);
            page.raw("</div>");
        }
        page.evidence(s.evidence);
        page.raw("</section>");
    }
    // The promise about hidden credentials depends on the caller: write_report_files passes the
    // masked copy, and this function shows whatever report it is given.
    page.raw(fmt::format("<footer>Generated by Orvane (developer mode) · run_script <code>{}</code>{} · Page data is shown as captured, "
                         "with credentials and passwords hidden.</footer></main></body></html>",
                         html_escape(r.scriptRunId), r.client ? " · client " + html_escape(*r.client) : ""));
    return page.take();
}

}  // namespace orvane::test_records
