#pragma once

#include "Executor.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace velbo {

// An actor's executor: its jobs run one at a time, in posting order, on a target
// executor (the shared pool unless told otherwise). A job that suspends frees the actor
// for the next job, as an actor is free while it awaits.
class SerialExecutor final : public Executor {
public:
    static std::shared_ptr<SerialExecutor> make(std::string label, std::shared_ptr<Executor> target = nullptr);

    void post(Job job) override;
    const std::string& label() const { return label_; }

private:
    SerialExecutor(std::string label, std::shared_ptr<Executor> target);
    void drain();

    std::string label_;
    std::shared_ptr<Executor> target_;
    std::mutex lock_;
    std::deque<Job> jobs_;
    bool scheduled_ = false;
};

} // namespace velbo
