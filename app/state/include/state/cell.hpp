// A single-thread cell with a borrow flag: any number of readers or one writer at a time. A
// conflicting borrow is a broken invariant and stops the program.
#pragma once

#include <utility>

#include "logging/panic_hook.hpp"

namespace velmarquin::app {

template <class T>
class Cell {
 public:
  Cell() = default;
  explicit Cell(T value) : value_(std::move(value)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  class Ref {
   public:
    Ref(Ref&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    ~Ref() {
      if (cell_ != nullptr) --cell_->readers_;
    }
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }

   private:
    friend class Cell;
    explicit Ref(const Cell* cell) : cell_(cell) {}
    const Cell* cell_;
  };

  class RefMut {
   public:
    RefMut(RefMut&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    ~RefMut() {
      if (cell_ != nullptr) cell_->writing_ = false;
    }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    friend class Cell;
    explicit RefMut(Cell* cell) : cell_(cell) {}
    Cell* cell_;
  };

  Ref borrow() const {
    if (writing_) ::logging::panic_at("already mutably borrowed");
    ++readers_;
    return Ref(this);
  }
  RefMut borrow_mut() {
    if (writing_ || readers_ > 0) ::logging::panic_at("already borrowed");
    writing_ = true;
    return RefMut(this);
  }

 private:
  T value_{};
  mutable int readers_ = 0;
  mutable bool writing_ = false;
};

}  // namespace velmarquin::app
