// Reads a command's arguments by key with typed conversion. A missing required key or a value
// that does not convert throws ArgError, whose text names the key and the command.
#pragma once

#include "result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {

// Its text reaches the caller of the command: CommandTable::run catches it and makes it the failed
// Result.
class ArgError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads on demand and converts nothing up front, so a bad value is noticed only when a handler
// asks for its key. The plain readers demand the key; the opt_ readers give nullopt for a missing
// or null one, yet still throw when the value has the wrong type.
class Args {
  public:
    Args(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

    // Dereferencing unchecked holds here and in the readers below: with `required` true, find
    // throws where it would otherwise lead to nullopt.
    std::string text(const char* key) const { return *opt_text(key, true); }
    bool boolean(const char* key) const { return *opt_bool(key, true); }
    std::uint16_t u16(const char* key) const {
        // The cast cannot cut anything off, since unsigned_ has already refused values above
        // 65535.
        return static_cast<std::uint16_t>(
            unsigned_(key, UINT16_MAX, "an unsigned 16-bit number", true).value());
    }
    std::uint32_t u32(const char* key) const {
        return static_cast<std::uint32_t>(
            unsigned_(key, UINT32_MAX, "an unsigned 32-bit number", true).value());
    }
    std::uint64_t u64(const char* key) const {
        return *unsigned_(key, UINT64_MAX, "an unsigned 64-bit number", true);
    }
    // The limit follows the platform's size_t, so the cast keeps the value.
    std::size_t usize(const char* key) const {
        return static_cast<std::size_t>(*unsigned_(key, SIZE_MAX, "an unsigned number", true));
    }
    double f64(const char* key) const { return *opt_f64(key, true); }
    std::vector<std::string> texts(const char* key) const { return *opt_texts(key, true); }

    std::optional<std::string> opt_text(const char* key, bool required = false) const;
    std::optional<bool> opt_bool(const char* key, bool required = false) const;
    std::optional<std::uint64_t> opt_u64(const char* key) const {
        return unsigned_(key, UINT64_MAX, "an unsigned 64-bit number", false);
    }
    std::optional<std::size_t> opt_usize(const char* key) const {
        return unsigned_(key, SIZE_MAX, "an unsigned number", false);
    }
    std::optional<double> opt_f64(const char* key, bool required = false) const;
    std::optional<std::vector<std::string>> opt_texts(const char* key, bool required = false) const;
    std::optional<std::map<std::string, std::string>> opt_text_map(const char* key) const;

    // The raw value for readers of option records; null when missing.
    const Json& raw(const char* key) const;
    // Public so that a reader of raw can report its own findings in the same form.
    [[noreturn]] void refuse(const char* key, const std::string& why) const;
    const std::string& command() const { return command_; }

  private:
    const Json* find(const char* key, bool required) const;
    std::optional<std::uint64_t> unsigned_(const char* key, std::uint64_t max, const char* what,
                                           bool required) const;

    std::string command_;
    // Only a reference: the JSON passed in must outlive this object, and a temporary would leave
    // it dangling.
    const Json& args_;
};

} // namespace vesk
