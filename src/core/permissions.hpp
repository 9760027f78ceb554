// The resolved permission set: for each command its grants, checked on every invocation.
#pragma once

#include "url.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A glob over labels: "*" any run, "?" one character; everything else literal.
class Glob {
  public:
    explicit Glob(std::string pattern); // throws std::invalid_argument on an empty pattern
    bool matches(std::string_view label) const;
    const std::string& pattern() const { return pattern_; }

  private:
    std::string pattern_;
};

struct Grant {
    bool local = false;        // a page of the shell's own local origin
    std::string remote_origin; // exact origin of a remote "origin/*" pattern; empty for local
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
};

// Where the invoking page is: its address and the labels of its window and webview.
struct Caller {
    std::string page_url;
    std::string window;
    std::string webview;
};

class PermissionSet {
  public:
    void add(std::string command, Grant grant);
    bool allows(std::string_view command, const Caller& caller) const;
    const std::map<std::string, std::vector<Grant>, std::less<>>& grants() const { return grants_; }

  private:
    std::map<std::string, std::vector<Grant>, std::less<>> grants_;
};

// Turns a remote pattern "scheme://host[:port]/*" into its origin; throws std::invalid_argument
// for a pattern that does not parse or has another path.
std::string remote_pattern_origin(std::string_view pattern);

} // namespace vesk
