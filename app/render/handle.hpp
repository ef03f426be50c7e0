// app/render/handle.hpp
// Counted handles to a resource id whose last release sends the id back to the resource's
// owner over a channel; the owner frees the resource when it drains the channel.
// The owner keeps the Terminal, mints handles with it and drains it on its own thread (the
// mesh manager, main thread). Handles may be copied and released on any thread: the count is
// atomic and the release channel is the only shared state.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "base/channel.hpp"
#include "base/log.hpp"

namespace app::render::handle {

// The single object behind all copies of one handle; its destruction sends the id back.
template <typename T>
class Escape {
 public:
  Escape(T id, base::Sender<T> sender) : id_(std::move(id)), sender_(std::move(sender)) {}
  Escape(const Escape&) = delete;
  Escape& operator=(const Escape&) = delete;
  ~Escape() {
    if (!sender_.send(id_)) base::log::get("main::handle").error("`Escape` was dropped after a `Terminal`?");
  }

  const T& id() const { return id_; }

 private:
  T id_;
  base::Sender<T> sender_;
};

// What users hold: copying increments a shared count, and destroying the last copy sends the
// id to the terminal that minted it.
template <typename T>
class Handle {
 public:
  const T& id() const { return escape_->id(); }

 private:
  template <typename U>
  friend class Terminal;
  explicit Handle(std::shared_ptr<const Escape<T>> escape) : escape_(std::move(escape)) {}

  std::shared_ptr<const Escape<T>> escape_;
};

// The owner's end: mints handles and receives the ids whose last handle is gone.
template <typename T>
class Terminal {
 public:
  Terminal() : state_(std::make_unique<State>(base::channel<T>())) {}
  Terminal(Terminal&&) noexcept = default;
  Terminal& operator=(Terminal&&) noexcept = default;

  // Logs an error when a released id is still queued or a handle is still alive: both mean
  // a resource that will never be freed.
  ~Terminal() {
    if (!state_) return;
    state_->sender.reset();
    if (auto left = state_->receiver.try_recv(); left || left.error() != base::RecvError::Disconnected)
      base::log::get("main::handle").error("Terminal must be dropped after all `Escape`s");
  }

  // A new handle of `id`, the first of its count.
  Handle<T> new_handle(T id) const {
    return Handle<T>(std::make_shared<const Escape<T>>(std::move(id), *state_->sender));
  }

  // The next released id, or none when none is queued. Never waits.
  std::optional<T> next_released() {
    auto id = state_->receiver.try_recv();
    if (!id) return std::nullopt;
    return std::move(*id);
  }

 private:
  struct State {
    explicit State(std::pair<base::Sender<T>, base::Receiver<T>> ends)
        : sender(std::move(ends.first)), receiver(std::move(ends.second)) {}
    std::optional<base::Sender<T>> sender;  // reset first on destruction, so only escapes count
    base::Receiver<T> receiver;
  };
  std::unique_ptr<State> state_;  // null only in a moved-from terminal
};

}  // namespace app::render::handle
