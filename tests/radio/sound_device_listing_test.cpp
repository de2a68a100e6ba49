#include "radio/sound_device_listing.h"

#include "held_lister.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sdl = sound_device_listing;

namespace {

class SoundDeviceListing : public testing::Test {
protected:
    void TearDown() override { sdl::set_lister({}); }
};

TEST_F(SoundDeviceListing, ASoundSystemThatDoesNotAnswerIsLeftAfterTheWaitAndItsAskingStopped)
{
    HeldLister held;
    sdl::set_lister(held.lister(), 0.0);  // the wait is over before a held asking could answer
    EXPECT_FALSE(sdl::answers());
    EXPECT_EQ(held.calls(), 1);
    EXPECT_EQ(held.stopped(), 1);  // the asking ended with the wait
    EXPECT_FALSE(held.walked());   // only whether it starts

    held.release();  // the sound system answers again: the next try asks afresh
    sdl::set_lister(held.lister());
    EXPECT_TRUE(sdl::answers());
    EXPECT_EQ(held.calls(), 2);
    EXPECT_EQ(held.stopped(), 1);
}

TEST_F(SoundDeviceListing, AnErrorIsAnAnswer)
{
    sdl::set_lister([](bool, std::stop_token) -> std::optional<sdl::Lists> { throw std::runtime_error("no host API"); });
    EXPECT_TRUE(sdl::answers());
}

TEST_F(SoundDeviceListing, TheNoAnswerLineIsOneLine)
{
    const std::string text = sdl::no_answer_text();
    EXPECT_EQ(text.rfind("The sound system does not answer: ", 0), 0u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.back(), '.');
}

}  // namespace
