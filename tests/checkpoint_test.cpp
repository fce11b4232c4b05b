// The checkpoint's text form and file: the round trip, every torn and every
// altered copy refused, a newer format told apart, names that keep workers
// apart, and the atomic replacement leaving no temporary file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cli/checkpoint.h"
#include "test_support.h"

namespace {

// Checks the checkpoint code by passing records through format_checkpoint and parse_checkpoint,
// then through real files in a scratch directory. Most tests start from one valid record and
// change a copy of it, so a refusal can be traced to that change. The sample is consistent with
// itself: exponent 22 is not below first exponent 20, and watermark 1400000 is even and lies
// between the two multipliers. Its pending journal line belongs to exponent 21, the pass before
// the current one. Small helpers wrap formatting, parsing and comparison.
checkpoint_record sample_record()
{
    checkpoint_record r;
    r.prime = 3;
    r.first_exponent = 20;
    r.min_multiplier = 1000000;
    r.max_multiplier = 1999998;
    r.exponent = 22;
    r.watermark = 1400000;
    r.results_length = 12345;
    r.pass_divisors = 2;
    r.pass_seconds = 61.25;
    std::strcpy(r.pending_journal_line, "2026-12-24T09:40:12Z version=1.0.0 commit=0123456789ab p=3 e=21 "
                                        "min=1000000 max=1999998 divisors=1 seconds=12.345");
    return r;
}

std::string text_of(const checkpoint_record& r)
{
    // The returned length decides how much of the buffer is used, so it must not be negative: the
    // cast would turn -1 into a huge size.
    char text[CHECKPOINT_TEXT_CAPACITY];
    const int32_t length = format_checkpoint(r, text, sizeof text);
    return std::string(text, static_cast<size_t>(length));
}

checkpoint_status parse(const std::string& text, checkpoint_record& r)
{
    return parse_checkpoint(text.data(), text.size(), r);
}

// Uses EXPECT throughout, so one run reports every field that differs. The settings are compared
// through same_settings, and the progress fields one by one because same_settings ignores
// progress.
void expect_same(const checkpoint_record& a, const checkpoint_record& b)
{
    EXPECT_TRUE(same_settings(a, b));
    EXPECT_EQ(a.exponent, b.exponent);
    EXPECT_EQ(a.watermark, b.watermark);
    EXPECT_EQ(a.results_length, b.results_length);
    EXPECT_EQ(a.pass_divisors, b.pass_divisors);
    EXPECT_DOUBLE_EQ(a.pass_seconds, b.pass_seconds);
    EXPECT_STREQ(a.pending_journal_line, b.pending_journal_line);
}

TEST(Checkpoint, RoundTrip)
{
    checkpoint_record no_journal = sample_record();
    no_journal.pending_journal_line[0] = '\0';
    checkpoint_record largest = sample_record();
    largest.max_multiplier = 2000000000000000000LL;  // the default limit, doubled
    // Even and 2 below the maximum, so the record stays consistent while using 19 digits.
    largest.watermark = 1999999999999999998LL;
    // The largest exponent the program runs for p = 3; 201757 is rejected as too large.
    largest.exponent = 201756;
    static const struct {
        const char* name;
        checkpoint_record record;
    } rows[] = {{"a pass in progress", sample_record()},
                {"no journal line pending", no_journal},
                {"the largest values", largest}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        checkpoint_record back;
        // ASSERT rather than EXPECT: after a failed parse there may be no meaningful record to
        // compare.
        ASSERT_EQ(parse(text_of(row.record), back), CHECKPOINT_READ) << text_of(row.record);
        expect_same(back, row.record);
    }
    // Searching backwards from position 0 can match only at the very start, so this pins the
    // header and the order of the first fields.
    EXPECT_EQ(text_of(sample_record()).rfind("tolvane checkpoint 1\np 3\nfirst-e 20\nmin 1000000\n", 0), 0u);
}

TEST(Checkpoint, EveryTornCopyIsRefused)
{
    const std::string text = text_of(sample_record());
    // Stops one short of the full length, because the whole text must be accepted. The last cut
    // lacks just the final byte.
    for (size_t length = 0; length < text.size(); length++) {
        checkpoint_record r;
        EXPECT_EQ(parse(text.substr(0, length), r), CHECKPOINT_DAMAGED) << "cut at " << length;
    }
    checkpoint_record r;
    EXPECT_EQ(parse(text + "x", r), CHECKPOINT_DAMAGED) << "a byte after the checksum";
}

TEST(Checkpoint, EveryAlteredByteIsRefused)
{
    const std::string text = text_of(sample_record());
    // The three flips damage a byte in different ways: 0x01 turns the digit 3 into 2, 0x20 turns p
    // into P, and 0x80 leaves ASCII.
    for (size_t i = 0; i < text.size(); i++)
        for (unsigned char flip : {0x01, 0x20, 0x80}) {
            std::string altered = text;
            altered[i] = static_cast<char>(altered[i] ^ flip);
            checkpoint_record r;
            const checkpoint_status status = parse(altered, r);
            // A flip in the header's version digit may read as a newer
            // format; everything else is damage.
            EXPECT_TRUE(status == CHECKPOINT_DAMAGED || (i == 19 && status == CHECKPOINT_NEWER_FORMAT))
                << "byte " << i << " ^ " << int(flip) << ": " << status;
        }
}

// Checksummed records whose values no run of their settings can have.
TEST(Checkpoint, InconsistentValuesAreRefused)
{
    // Each row breaks one rule only. Watermarks 999998 and 2000000 are even but 2 outside the
    // range, while 1400001 is inside it but odd.
    static const struct {
        const char* name;
        void (*change)(checkpoint_record&);
    } rows[] = {
        {"exponent below the first", [](checkpoint_record& r) { r.exponent = 19; }},
        {"watermark below the range", [](checkpoint_record& r) { r.watermark = 999998; }},
        {"watermark past the range", [](checkpoint_record& r) { r.watermark = 2000000; }},
        {"odd watermark", [](checkpoint_record& r) { r.watermark = 1400001; }},
        {"negative results length", [](checkpoint_record& r) { r.results_length = -1; }},
        {"prime 1", [](checkpoint_record& r) { r.prime = 1; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        checkpoint_record r = sample_record();
        row.change(r);
        checkpoint_record back;
        // text_of formats the record after the change, so its checksum matches and the refusal has
        // to come from the value checks.
        EXPECT_EQ(parse(text_of(r), back), CHECKPOINT_DAMAGED);
    }
}

TEST(Checkpoint, NewerFormatIsToldApart)
{
    // A later format may change everything after its header, checksum too.
    checkpoint_record r;
    // This text carries no checksum, so the version must be judged before the checksum is looked
    // for.
    EXPECT_EQ(parse("tolvane checkpoint 2\nanything at all\n", r), CHECKPOINT_NEWER_FORMAT);
    // Only a version above the current 1 counts as newer; 0 is damage.
    EXPECT_EQ(parse("tolvane checkpoint 0\n", r), CHECKPOINT_DAMAGED);
    EXPECT_EQ(parse("tolvane checkpoint x\n", r), CHECKPOINT_DAMAGED);
    EXPECT_EQ(parse("", r), CHECKPOINT_DAMAGED);
}

TEST(Checkpoint, NamesKeepWorkersApart)
{
    checkpoint_record a = sample_record(), b = sample_record();
    // This range starts just after the first worker's, with the same prime and first exponent, so
    // only the multipliers can separate the names.
    b.min_multiplier = 2000000;
    b.max_multiplier = 2999998;
    char name_a[CHECKPOINT_NAME_CAPACITY], name_b[CHECKPOINT_NAME_CAPACITY];
    checkpoint_file_name(a, name_a, sizeof name_a);
    checkpoint_file_name(b, name_b, sizeof name_b);
    EXPECT_STREQ(name_a, "tolvane-p3-e20-1000000-1999998.checkpoint");
    EXPECT_STRNE(name_a, name_b);
    EXPECT_FALSE(same_settings(a, b));
    b = sample_record();
    b.exponent = 30;  // progress is no setting
    EXPECT_TRUE(same_settings(a, b));
    b.first_exponent = 21;
    EXPECT_FALSE(same_settings(a, b));
}

TEST(Checkpoint, FileIsReplacedWholeAndReadBack)
{
    scratch_directory dir;
    const std::string name = dir.file("tolvane-p3-e20-1000000-1999998.checkpoint");
    checkpoint_record r;
    // Read before anything is written: an absent file has its own status, distinct from a damaged
    // one.
    EXPECT_EQ(read_checkpoint_file(name.c_str(), r), CHECKPOINT_MISSING);
    checkpoint_record first = sample_record();
    ASSERT_TRUE(write_checkpoint_file(name.c_str(), first));
    checkpoint_record second = first;
    second.watermark = 1600000;
    // Clearing the journal line makes the second text shorter than the first, so leftovers of the
    // first file would show up as damage when read back.
    second.pending_journal_line[0] = '\0';
    ASSERT_TRUE(write_checkpoint_file(name.c_str(), second));
    ASSERT_EQ(read_checkpoint_file(name.c_str(), r), CHECKPOINT_READ);
    expect_same(r, second);
    EXPECT_FALSE(dir.exists("tolvane-p3-e20-1000000-1999998.checkpoint.tmp"));
    // A longer file than any checkpoint is damaged, not read in part.
    std::ofstream(name, std::ios::app) << std::string(CHECKPOINT_TEXT_CAPACITY, 'x');
    // The temporary stream closes at the end of its statement, so the added bytes are already in
    // the file here.
    EXPECT_EQ(read_checkpoint_file(name.c_str(), r), CHECKPOINT_DAMAGED);
    // A directory that cannot take the file fails the write.
    EXPECT_FALSE(write_checkpoint_file(dir.file("missing/c.checkpoint").c_str(), first));
}

}  // namespace
