/*
 * Tracks nested BusyScope computations with a file-level stack linked through outer_, a depth
 * count and the installed handlers. Construction pushes a scope and calls Begin; destruction pops
 * it and calls End, so scopes must end in reverse order. KeepGoingWhileBusy asks the innermost
 * scope, which pumps at most every 40 ms and asks for a STOP window after 400 ms if it has a
 * caption.
 */
#include "core/busy.h"

#include <utility>

namespace {
BusyHandlers handlers;
int depth = 0;
BusyScope* innermost = nullptr;

// A computation shorter than this shows no STOP window: it would only flicker.
constexpr auto StopWindowDelay = std::chrono::milliseconds(400);
constexpr auto PumpInterval = std::chrono::milliseconds(40);
}  // namespace

BusyHandlers SetBusyHandlers(BusyHandlers h) {
  BusyHandlers previous = std::move(handlers);
  handlers = std::move(h);
  return previous;
}

int BusyDepth() { return depth; }

BusyScope::BusyScope(std::string caption)
    : caption_(std::move(caption)), outer_(innermost), started_(Clock::now()), nextPump_(started_) {
  innermost = this;
  ++depth;
  if (handlers.Begin) handlers.Begin(caption_, depth == 1);
}

BusyScope::~BusyScope() {
  --depth;
  innermost = outer_;
  if (handlers.End) handlers.End(depth == 0);
}

bool BusyScope::KeepGoing() {
  if (stopped_) return false;
  const Clock::time_point now = Clock::now();
  if (now < nextPump_) return true;
  nextPump_ = now + PumpInterval;
  // A false from Pump stops only this scope; outer scopes see STOP through their own Pump calls.
  if (handlers.Pump && !handlers.Pump(!caption_.empty() && now - started_ >= StopWindowDelay)) stopped_ = true;
  return !stopped_;
}

bool KeepGoingWhileBusy() { return innermost ? innermost->KeepGoing() : true; }
