// Lets a dialog's reading of its folder end: the queue's work runs, and the
// manual clock's polls take each piece of it to the dialog, until `reading`
// answers false or the test's deadline passes.
#pragma once

#include "runtime/clock.h"
#include "runtime/polled_work.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <functional>

inline void settle_reading(polled_work::Queue& queue, const std::function<bool()>& reading)
{
    auto* clock = dynamic_cast<ManualClock*>(&Clock::instance());
    ASSERT_NE(clock, nullptr) << "the test runs on a manual clock";
    while (reading() && !test_deadline::passed()) {
        queue.wait_idle(0.1);
        clock->advance(polled_work::POLL_SECONDS);
    }
    ASSERT_FALSE(reading()) << "the folder's reading never ended";
}
