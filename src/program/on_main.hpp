// Runs a job on the event-loop thread and waits for its answer; at once when called there.
#pragma once

#include "shell/main_loop.hpp"

#include <future>
#include <memory>
#include <type_traits>

namespace vesk {

template <typename F> auto on_main(F job) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    auto done = std::make_shared<std::promise<T>>();
    std::future<T> answer = done->get_future();
    shell::run_on_main([done, job = std::move(job)]() mutable {
        if constexpr (std::is_void_v<T>) {
            job();
            done->set_value();
        } else {
            done->set_value(job());
        }
    });
    return answer.get();
}

} // namespace vesk
