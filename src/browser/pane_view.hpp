// The browser pane's webview: a child webview laid over a rectangle of a window's webview. Its
// pages are plain web pages: it has a content manager of its own with no script and no message
// handler, so nothing shown in it can reach the page bridge.
#pragma once

#include "browser/core/pane.hpp"
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::shell {
class Window;
}

namespace vesk {

// All callbacks run on the event-loop thread.
struct PaneCallbacks {
    // Decides each navigation the webview asks about, frames included; true lets it proceed.
    std::function<bool(const std::string& uri)> nav_guard;
    // The main frame started (or was redirected to) `uri`, or finished loading it.
    std::function<void(const std::string& uri, bool finished)> on_load;
    std::function<void(const std::string& title)> on_title;
    // A page asked for a new window; none is ever opened.
    std::function<void(const std::string& uri)> on_new_window;
};

class PaneView {
  public:
    // Builds the webview over `host`'s webview at `rect`, loading `uri`. Event-loop thread only,
    // like every member.
    static std::unique_ptr<PaneView> create(shell::Window& host, const std::string& uri,
                                            PaneRect rect, PaneCallbacks callbacks);
    ~PaneView(); // destroys the webview and its history
    PaneView(const PaneView&) = delete;
    PaneView& operator=(const PaneView&) = delete;

    void navigate(const std::string& uri);
    void set_bounds(PaneRect rect);
    void show();
    void hide();
    // The webview's own history and loading calls, never page script.
    void go(GoAction action);
    // The current address; nullopt when there is none (the webview is gone, or nothing loaded).
    std::optional<std::string> uri() const;

    // Evaluates `script` in the script world `world` of the current page. `done` gets the value
    // as text (a string as it stands, anything else as JSON), or the message of the script's
    // failure, or nullopt when the page went away (replaced or closed) before it answered. It is
    // called exactly once, on the event-loop thread.
    void evaluate(const std::string& script, std::string_view world,
                  std::function<void(std::optional<Result>)> done);

  private:
    struct Impl;
    explicit PaneView(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk
