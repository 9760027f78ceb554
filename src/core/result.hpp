// A command's answer: one JSON value, or one message text that rejects the page's promise.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <variant>

namespace vesk {

// Ordered so result records keep the key order the page expects.
using Json = nlohmann::ordered_json;

class Result {
  public:
    static Result ok(Json value = nullptr) { return Result(std::move(value)); }
    static Result fail(std::string message) { return Result(Failure{std::move(message)}); }

    bool is_ok() const { return std::holds_alternative<Json>(v_); }
    const Json& value() const { return std::get<Json>(v_); }
    Json& value() { return std::get<Json>(v_); }
    const std::string& error() const { return std::get<Failure>(v_).message; }

  private:
    struct Failure {
        std::string message;
    };
    explicit Result(Json v) : v_(std::move(v)) {}
    explicit Result(Failure f) : v_(std::move(f)) {}
    std::variant<Json, Failure> v_;
};

} // namespace vesk
