// The RDS decoder: the block code and its tables, the character set and
// votes, PI sightings and votes, block sync and groups, the chunking of the
// entry point, and whole decodes of synthetic multiplex.
#include "radio/rds.h"

#include "radio/radio_constants.h"
#include "rds_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Record = json_value::Json;

std::vector<std::uint8_t> codes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> v;
    for (int c : list)
        v.push_back(std::uint8_t(c));
    return v;
}

// 26 bits of a block, most significant first.
void append_block(std::vector<std::uint8_t>& bits, std::uint32_t block)
{
    for (int i = 25; i >= 0; --i)
        bits.push_back(std::uint8_t((block >> i) & 1u));
}

std::uint32_t block_of(std::uint16_t info, int offset_index)
{
    return std::uint32_t(info) << 10 | rds_synth::checkword(info, std::uint16_t(rds::OFFSET_WORDS[std::size_t(offset_index)]));
}

// A decoder reset at 240 kHz whose reports are collected.
struct Decoder {
    Decoder() { d.rds_reset(240000); }
    rds::rds d;
    std::vector<Record> reports;
    rds::OutputQueue sink = [this](const Record& m) { reports.push_back(m); };

    // Feeds MPX (deviation in Hz, scaled as a discriminator gives radians per sample) in blocks of 12000.
    void feed(const std::vector<double>& mpx_hz, double rate = 240000)
    {
        std::vector<float> block;
        for (std::size_t at = 0; at < mpx_hz.size(); at += 12000) {
            block.clear();
            for (std::size_t i = at; i < std::min(mpx_hz.size(), at + 12000); ++i)
                block.push_back(float(2 * 3.141592653589793 * mpx_hz[i] / rate));
            d.process_data(1, block, rate, false, sink);
        }
    }
};

TEST(RdsCode, SyndromesAndTheCorrectionTable)
{
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(rds::_calc_syndrome(std::uint32_t(rds::OFFSET_WORDS[std::size_t(j)]), 26), rds::SYNDROMES[std::size_t(j)]) << j;
    EXPECT_EQ(rds::_calc_syndrome(1, 26), 441);
    EXPECT_EQ(rds::_calc_syndrome(1u << 25, 26), 217);
    EXPECT_EQ(rds::_block_syndrome(1), 1);
    EXPECT_EQ(rds::_block_syndrome(1024), 441);
    EXPECT_EQ(rds::_block_syndrome(1u << 25), 119);
    // a clean block A of 0x1234: window syndrome 383, block syndrome 0
    const std::uint32_t a = block_of(0x1234, 0);
    EXPECT_EQ(rds::_calc_syndrome(a, 26), rds::_SYNDROME_A);
    EXPECT_EQ(rds::_calc_syndrome(0x1234, 16) ^ int(a & 0x3FF) ^ rds::OFFSET_WORDS[0], 0);
    EXPECT_EQ(rds::_block_syndrome(0x1Fu << 12), 273);

    const auto table = rds::_build_error_correction_table();
    EXPECT_EQ(table.size(), 367u);
    EXPECT_EQ(table.count(0), 0u);
    EXPECT_EQ(table.at(1), 1u);
    EXPECT_EQ(table.at(441), 1024u);
}

TEST(RdsText, CharacterSetAndVotes)
{
    EXPECT_EQ(rds::_ebu_to_utf8(codes({0x41, 0x0D, 0x42})), "AB");
    EXPECT_EQ(rds::_ebu_to_utf8(codes({0xAB})), "$");
    EXPECT_EQ(rds::_ebu_to_utf8(codes({0x24})), "\u00a4");
    EXPECT_EQ(rds::_ebu_to_utf8(codes({0x80, 0x85, 0x8D, 0xA9, 0xBB, 0xCE, 0xEF})), "\u00e1\u00ec\u00df\u20ac\u00b0\u00d0\u00f0");
    EXPECT_EQ(rds::_ebu_to_utf8(codes({0xFF, 0x7F, 0x1F})), "");

    // receptions of a position -> shown code after each, 0 for "open"
    struct Case {
        std::vector<int> received;
        std::vector<int> decided;
    };
    const Case cases[] = {
        {{'A', 'A', 'A'}, {0, 'A', 'A'}},
        {{'A', 'A', 'A', 'A', 'C', 'C', 'C', 'C', 'C'}, {0, 'A', 'A', 'A', 0, 0, 0, 0, 'C'}},
        {{'A', 'A', 'A', 'C', 'C', 'C', 'C', 'C', 'C'}, {0, 'A', 'A', 0, 0, 0, 0, 0, 'C'}},
        {{'A', 'A', 'A', 'A', 'C', 'A', 'A', 'A', 'A', 'A'}, {0, 'A', 'A', 'A', 0, 0, 'A', 0, 'A', 0}},
    };
    for (const auto& c : cases) {
        rds::Slot slot{};
        for (std::size_t i = 0; i < c.received.size(); ++i) {
            const auto got = rds::_vote_character(slot, std::uint8_t(c.received[i]));
            EXPECT_EQ(got ? int(*got) : 0, c.decided[i]) << "reception " << i + 1;
        }
    }
}

TEST(RdsPi, SightingsAndVotes)
{
    rds::rds d;
    d.rds_reset(240000);
    d._pi_sighting(0x0ABC, 0, 4);
    d._pi_sighting(0x0ABC, 52, 4);
    d._pi_sighting(0x0ABC, 104, 4);
    EXPECT_EQ(d.rds_result_pi, "____");  // country code 0
    d._pi_sighting(0x1A05, 10, 4);
    d._pi_sighting(0x1A05, 62, 4);
    d._pi_sighting(0x1A05, 100, 4);  // off the grid: nothing
    EXPECT_EQ(d.rds_pi_candidates.at(0x1A05).position, 62);
    EXPECT_EQ(d.rds_result_pi, "____");
    d._pi_sighting(0x1A05, 62 + 5 * 52, 4);
    EXPECT_EQ(d.rds_result_pi, "1A05");
    EXPECT_EQ(d.rds_pi_confidence, 12);
    EXPECT_EQ(*d.rds_pi_source, "blind");

    // a vote takes over only at a confidence of 12; clean votes halve at the 33rd
    for (int k = 0; k < 2; ++k)
        d._pi_vote(0xD3C3, 4);
    EXPECT_EQ(d.rds_result_pi, "1A05");
    d._pi_vote(0xD3C3, 4);
    EXPECT_EQ(d.rds_result_pi, "D3C3");
    EXPECT_EQ(*d.rds_pi_source, "vote");
    for (int k = 3; k < 32; ++k)
        d._pi_vote(0xD3C3, 4);
    EXPECT_EQ(d.rds_pi_vote_weight, 128);
    d._pi_vote(0xD3C3, 4);
    EXPECT_EQ(d.rds_pi_vote_weight, 66);
    EXPECT_EQ(d.rds_pi_votes[0], 66);
    EXPECT_EQ(d.rds_pi_confidence, 66);
}

TEST(RdsSync, SyncRepairsAndGroups)
{
    rds::rds d;
    d.rds_reset(240000);
    std::vector<std::uint8_t> bits(100 - 25, 0);
    append_block(bits, block_of(0x1234, 0));    // A ends at index 100
    append_block(bits, block_of(0x0002, 1));    // B (0A, address 2) ends at 126: sync
    append_block(bits, block_of(0xE0CD, 2));    // C: first block checked
    append_block(bits, block_of(0x4142, 3));    // D
    // group 2: A with a 5-bit burst in its information word, B failed
    append_block(bits, block_of(0x1234, 0) ^ (0x1Fu << 12));
    append_block(bits, block_of(0x0002, 1) ^ 0x3333333u);
    append_block(bits, block_of(0xE0CD, 2));
    append_block(bits, block_of(0x4344, 3));
    // group 3: A and D failed
    append_block(bits, block_of(0x1234, 0) ^ 0x3333333u);
    append_block(bits, block_of(0x0001, 1));
    append_block(bits, block_of(0xE0CD, 2));
    append_block(bits, block_of(0x4142, 3) ^ 0x3333333u);
    const auto groups = d.rds_3(1, bits);
    EXPECT_TRUE(d.rds_synced);
    // the group sync was found in is not handed on, nor the one whose B failed
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].mask, 6);
    EXPECT_EQ(groups[0].bytes, (std::array<std::uint8_t, 8>{0, 0, 0x00, 0x01, 0xE0, 0xCD, 0, 0}));
    EXPECT_EQ(d.rds_blocks_counter_sum, 10);
    EXPECT_EQ(d.rds_wrong_blocks_counter_sum, 3);
    // the repaired A voted with weight 1, the failed one on its credit
    EXPECT_EQ(d.rds_pi_vote_weight, 2);
    EXPECT_EQ(d.rds_pi_alignment_credit, 19);

    // 36 failures in a window of 50 end sync at its 50th block, 35 do not
    for (int failures : {35, 36}) {
        rds::rds e;
        e.rds_reset(240000);
        std::vector<std::uint8_t> b;
        append_block(b, block_of(0x1234, 0));
        append_block(b, block_of(0x0002, 1));
        e.rds_3(1, b);
        ASSERT_TRUE(e.rds_synced);
        b.clear();
        for (int k = 0; k < 50; ++k) {
            const int place = (2 + k) % 4;
            const std::uint32_t good = block_of(0x1000, place);
            append_block(b, k < failures ? good ^ 0x3333333u : good);
        }
        e.rds_3(1, b);
        EXPECT_EQ(e.rds_synced, failures == 35) << failures;
    }
}

TEST(RdsGroups, ProgrammeServiceAndRadioText)
{
    auto group = [](int b, int c, int d, int mask) {
        rds::Group g;
        g.bytes = {0x12, 0x34, std::uint8_t(b >> 8), std::uint8_t(b), std::uint8_t(c >> 8), std::uint8_t(c),
                   std::uint8_t(d >> 8), std::uint8_t(d)};
        g.mask = mask;
        return g;
    };
    rds::rds r;
    r.rds_reset(240000);
    const std::vector<rds::Group> twice = {group(0x0002, 0, 0x4142, 15), group(0x0802, 0, 0x4142, 15),
                                           group(0x0001, 0, 0x4344, 7), group(0x200F, 0x4142, 0x4344, 15),
                                           group(0x200F, 0x4142, 0x4344, 11), group(0x280F, 0x5555, 0x4546, 15),
                                           group(0x280F, 0x5555, 0x4546, 15), group(0x4000, 0x4141, 0x4141, 15)};
    r.rds_4(1, twice);
    EXPECT_EQ(rds::_ebu_to_utf8(r.rds_result_programservicename), "____AB__");
    const std::string rt = rds::_ebu_to_utf8(r.rds_result_radiotext);
    EXPECT_EQ(rt.substr(30, 2), "EF");
    EXPECT_EQ(rt.substr(60, 4), "  CD");  // C once only, D twice
    // a new text A/B flag clears the RadioText before its own characters vote
    r.rds_4(1, std::vector<rds::Group>{group(0x2010, 0x5859, 0x5A5A, 15)});
    EXPECT_EQ(rds::_ebu_to_utf8(r.rds_result_radiotext), std::string(65, ' '));
    EXPECT_EQ(r.rds_radiotext_AB_flag, 1);
}

TEST(RdsReport, ErrorRateRunsOfFortyTrailingBlanksAndUnchangedResults)
{
    Decoder dec;
    auto chunk = [&](int examined, int wrong) {
        dec.d.rds_blocks_counter_sum = examined;
        dec.d.rds_wrong_blocks_counter_sum = wrong;
        dec.d._report(7, dec.sink);
    };
    // 40 chunks of half their blocks lost: one report, of 50; the 41st starts a new run
    for (int k = 0; k < 40; ++k) {
        chunk(2, 1);
        EXPECT_EQ(*dec.d.rds_error_rate_avg, 50) << k;
    }
    ASSERT_EQ(dec.reports.size(), 1u);
    EXPECT_EQ(dec.reports[0].at(1), 7);
    EXPECT_EQ(dec.reports[0].at(2)["radiotext"], "");
    EXPECT_EQ(dec.reports[0].at(2)["program_service_name"], "________");
    chunk(4, 0);
    ASSERT_EQ(dec.reports.size(), 2u);
    EXPECT_EQ(dec.reports[1].at(2)["error_rate"], 0);
    chunk(0, 0);  // nothing examined in sync counts as all lost
    EXPECT_EQ(*dec.d.rds_error_rate_avg, 50);

    // the integer part: 99.9 % reads 99
    Decoder lossy;
    lossy.d.rds_blocks_counter_sum = 1000;
    lossy.d.rds_wrong_blocks_counter_sum = 999;
    lossy.d._report(1, lossy.sink);
    EXPECT_EQ(lossy.reports.back().at(2)["error_rate"], 99);

    // blanks and control codes at the end are stripped, a final letter stays
    struct Case {
        std::string text;
        std::string reported;
    };
    for (const Case& c : {Case{"News  \r", "News"}, {"A\tB \x1c\x1f\x0b", "AB"}, {"Radio X", "Radio X"}}) {
        Decoder t;
        std::fill(t.d.rds_result_radiotext.begin(), t.d.rds_result_radiotext.end(), std::uint8_t(' '));
        std::copy(c.text.begin(), c.text.end(), t.d.rds_result_radiotext.begin());
        t.d.rds_blocks_counter_sum = 1;
        t.d._report(1, t.sink);
        ASSERT_EQ(t.reports.size(), 1u);
        EXPECT_EQ(t.reports[0].at(2)["radiotext"], c.reported) << c.text;
    }
}

TEST(RdsFrame, ChunksRestartsAndMatchedFilter)
{
    const auto taps = rds::biphase_matched_filter(16, 19000);
    ASSERT_EQ(taps.size(), 48u);
    double energy = 0;
    for (double t : taps)
        energy += t * t;
    EXPECT_NEAR(energy, 1.0, 1e-12);
    EXPECT_THROW(
        {
            try {
                rds::biphase_matched_filter(15, 19000);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Samples per symbol must be even.");
                throw;
            }
        },
        std::invalid_argument);

    rds::rds d;
    const rds::OutputQueue none;
    d.process_data(1, std::vector<float>(30000, 0.0f), 240000, false, none);
    EXPECT_TRUE(d.is_set());
    EXPECT_EQ(d.rds_data_collect.size(), 6000u);
    d.process_data(1, std::vector<float>(6000, 0.0f), 48000, false, none);
    EXPECT_EQ(d.rds_data_collect.size(), 0u);
    EXPECT_EQ(d.sample_rate, 240000);  // kept until a restart
    d.process_data(1, std::vector<float>(5000, 0.0f), 240000, false, none);
    d.process_data(1, std::vector<float>(11999, 0.0f), 240000, false, none);
    EXPECT_EQ(d.rds_data_collect.size(), 4999u);
    d.process_data(1, std::vector<float>(3000, 0.0f), 192000, true, none);
    EXPECT_EQ(d.rds_data_collect.size(), 3000u);
    EXPECT_EQ(d.sample_rate, 192000);
}

TEST(RdsDecode, StationIsNamedWithinThreeSeconds)
{
    rds_synth::Station s;
    s.pi = 0xD3C3;
    s.ps = "NDR 2";
    s.rt = "Hello from Ostrela";
    Decoder dec;
    dec.feed(rds_synth::mpx(s, 240000, 3 * 240000));
    ASSERT_FALSE(dec.reports.empty());
    const Record& last = dec.reports.back();
    EXPECT_EQ(last.at(0), radio_constants::RDS_DATA);
    EXPECT_EQ(last.at(2)["pi"], "D3C3");
    EXPECT_EQ(last.at(2)["program_service_name"], "NDR 2   ");
    EXPECT_EQ(last.at(2)["radiotext"], "Hello from Ostrela");
    EXPECT_LT(last.at(2)["error_rate"].get<int>(), 20);
    EXPECT_EQ(dec.reports.front().at(2)["pi"], "____");
    EXPECT_LE(dec.d.rds_freq, rds::_RDS_MAX_FREQ_DEV);
    EXPECT_LE(std::abs(dec.d.rds_timing_freq), 0.05);
}

TEST(RdsDecode, PiConfirmsAtOnePercentBitErrors)
{
    rds_synth::Station s;
    s.pi = 0x1A05;
    Decoder dec;
    dec.feed(rds_synth::mpx(s, 240000, 4 * 240000, 0.01, 7));
    ASSERT_FALSE(dec.reports.empty());
    EXPECT_EQ(dec.reports.back().at(2)["pi"], "1A05");
}

TEST(RdsDecode, WithoutRdsOneReportThenNone)
{
    rds_synth::Station s;
    s.rds = false;
    Decoder dec;
    auto mpx = rds_synth::mpx(s, 240000, 3 * 240000);
    std::uint64_t x = 1;
    for (double& v : mpx) {  // a little noise
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        v += 200.0 * (double(x >> 11) / double(1ULL << 53) - 0.5);
    }
    dec.feed(mpx);
    ASSERT_EQ(dec.reports.size(), 1u);
    EXPECT_EQ(dec.reports[0].at(2),
              (Record{{"pi", "____"}, {"program_service_name", "________"}, {"radiotext", ""}, {"error_rate", 100}}));
}

TEST(RdsDecode, NonFiniteSamplesBecomeZeros)
{
    rds_synth::Station s;
    auto mpx = rds_synth::mpx(s, 240000, 3 * 240000);
    for (std::size_t i = 1000; i < mpx.size(); i += 50000)
        mpx[i] = i % 100000 == 1000 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    Decoder dec;
    dec.feed(mpx);
    EXPECT_EQ(dec.d.non_finite_samples, 15);
    ASSERT_FALSE(dec.reports.empty());
    EXPECT_EQ(dec.reports.back().at(2)["pi"], "D3C3");
    EXPECT_TRUE(std::isfinite(dec.d.rds_phase) && std::isfinite(dec.d.rds_mu));
}

}  // namespace

namespace {

// Found by the fuzz harness: samples at the edge of the float range overflow
// in the mixer, and the timing loop no longer advanced.
TEST(RdsDecode, SamplesBeyondAnyMultiplexStartTheDemodulatorAfresh)
{
    Decoder dec;
    std::vector<float> huge(24000);
    for (std::size_t i = 0; i < huge.size(); ++i)
        huge[i] = i % 2 ? 3.3e38f : -3.3e38f;
    dec.d.process_data(1, huge, 240000, false, dec.sink);
    EXPECT_GE(dec.d.loop_resets, 1);
    EXPECT_TRUE(std::isfinite(dec.d.rds_mu) && std::isfinite(dec.d.rds_timing_freq));
    // and it decodes what follows
    rds_synth::Station s;
    dec.feed(rds_synth::mpx(s, 240000, 3 * 240000));
    ASSERT_FALSE(dec.reports.empty());
    EXPECT_EQ(dec.reports.back().at(2)["pi"], "D3C3");
}

}  // namespace
// A burst repair passes about a third of random blocks, so noise that once
// looks like two boundaries at the right distance would otherwise hold sync
// and show a decoding share; a window without a clean block ends it.
TEST(RdsSync, SyncFoundInNoiseEndsWithItsFirstWindow)
{
    rds::rds d;
    d.rds_reset(240000);
    std::uint64_t x = 7;
    auto random_bits = [&x](std::size_t n) {
        std::vector<std::uint8_t> bits(n);
        for (auto& b : bits) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            b = std::uint8_t(x >> 63);
        }
        return bits;
    };
    int gains = 0;
    for (int bit = 0; bit < 2'000'000 && gains < 5; ++bit) {
        d.rds_3(1, random_bits(1));
        if (!d.rds_synced)
            continue;
        ++gains;
        d.rds_3(1, random_bits(50 * 26 - 1));
        EXPECT_TRUE(d.rds_synced) << "sync is only given up at the end of a window";
        d.rds_3(1, random_bits(1));
        EXPECT_FALSE(d.rds_synced) << gains;
    }
    EXPECT_EQ(gains, 5);
}
