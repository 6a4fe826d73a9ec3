// One structure of the engine run under way, reached by the layers that share it. Until a run binds
// its own, a default one stands in, so that tests, tools and benchmarks can use a layer without a run.
#pragma once

template <typename T> class BoundState
{
  public:
    // Before this object's own initialisation (from another file's static set-up) the default serves.
    T& get() { return bound_ ? *bound_ : own_; }
    // Null gives the default back.
    void bind(T* state) { bound_ = state ? state : &own_; }

  private:
    T own_{};
    T* bound_ = &own_;
};
