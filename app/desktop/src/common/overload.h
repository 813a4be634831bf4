// One visitor made of several lambdas, for std::visit over our variants.
#pragma once

namespace kelvarin::app {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace kelvarin::app
