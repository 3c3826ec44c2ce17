// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace morvell {

// Why a step at the system's edge (a file, a folder, a process) failed: the system's error number,
// and what was being done where that number alone says too little.
// What a caller may do about a failure beyond telling it, where that is more than giving up.
enum class FailureKind {
    kOther,
    kChoiceLeftOpen,  // the input leaves open a choice the caller may make, and try again
};

class Failure {
  public:
    explicit Failure(int error, std::string doing = {}, FailureKind kind = FailureKind::kOther)
        : error_(error), doing_(std::move(doing)), kind_(kind) {}

    int Error() const { return error_; }
    FailureKind Kind() const { return kind_; }
    // The system's text for the error, after what was being done when there is that; what was
    // being done alone where no system error stands behind the failure (error 0).
    std::string Text() const {
        if (error_ == 0) return doing_;
        char buffer[256];
        // The GNU variant: returns a pointer to the text, which may or may not be `buffer`.
        std::string text = ::strerror_r(error_, buffer, sizeof buffer);
        return doing_.empty() ? text : doing_ + ": " + text;
    }

  private:
    int error_;
    std::string doing_;
    FailureKind kind_;
};

// A value, or the Failure that kept it from being made; what the file and process helpers return
// (the shape of C++23's std::expected, which this compiler's C++20 does not have).
template <class T>
class [[nodiscard]] Outcome {
  public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

    bool Ok() const { return state_.index() == 0; }
    explicit operator bool() const { return Ok(); }
    T& Value() { return std::get<0>(state_); }
    const T& Value() const { return std::get<0>(state_); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    T& operator*() { return Value(); }
    const T& operator*() const { return Value(); }
    const Failure& Why() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

// Done, or the Failure that stopped it.
template <>
class [[nodiscard]] Outcome<void> {
  public:
    Outcome() = default;
    Outcome(Failure failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT: implicit

    bool Ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Failure& Why() const { return failure_; }

  private:
    Failure failure_{0};
    bool ok_ = true;
};

using Done = Outcome<void>;

}  // namespace morvell
