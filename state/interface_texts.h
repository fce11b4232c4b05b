// Every text the program shows its users, in one place: the usage text, the
// messages, the status line and the two result-line formats.  They are part
// of the interface: scripts read them, so change none lightly.  It includes
// nothing, so that every layer, the reference engine's included, may take
// its texts from here.
#pragma once

// Usage text, printed as these five pieces in this order.
constexpr const char USAGE_TITLE[] =
    "TOLVANE computes factors of (2^p^(e+1)-1)/(2^p^e-1) and (2^p^(e+1)+1)/(2^p^e+1).\n";
constexpr const char USAGE_CREDIT[] =
    "A sieve and Montgomery-arithmetic search for their divisors of the form 2k p^(e+1) + 1.\n\n";
constexpr const char USAGE_COMMAND_LINE[] = "Command line: tolvane [-p:prime] -e:exponent\n";
constexpr const char USAGE_RANGE[] =
    "                      [-min:first_multiplier] [-max:maximum_multiplier]\n\n";
constexpr const char USAGE_DEFAULTS[] = "Defaults: prime = 3, min = 0, max = 10^18\n";

// Messages of the command line and of the driver.
constexpr const char MESSAGE_BAD_PRIME[] = "-p parameter must be prime.\n";
constexpr const char MESSAGE_NEGATIVE_EXPONENT[] = "-e parameter must be positive.\n";
constexpr const char MESSAGE_NEGATIVE_MINIMUM[] = "-min parameter must not be negative.\n";
constexpr const char MESSAGE_BAD_WORKER_COUNT[] = "-t parameter must be from 0 to 1024.\n";
constexpr const char MESSAGE_CANNOT_START_WORKERS[] = "Cannot start the workers of -t.\n";
constexpr const char MESSAGE_EXPONENT_TOO_LARGE[] = "Exponent too large.\n";
constexpr const char MESSAGE_CANNOT_OPEN_RESULTS[] = "Cannot open results file tolvane.dat.\n";
constexpr const char MESSAGE_CANNOT_WRITE_RESULTS[] = "Cannot write results file tolvane.dat.\n";
// The storage of a pass's sieve and tests cannot be had (ulimit -v); the
// argument is the exponent of the pass.
constexpr const char CANNOT_ALLOCATE_FORMAT[] = "Cannot allocate memory for exponent %d.\n";

// The results file, in the current directory.
constexpr const char RESULTS_FILE_NAME[] = "tolvane.dat";

// Status line, rewritten in place: exponent, then the multiplier 2m of the
// next candidate.  The multiplier is printed unsigned: at the end of a pass
// with the largest half-multipliers it reaches 2^63.
constexpr const char STATUS_LINE_FORMAT[] =
    "Exponent = %d, Multiplier = %-16llu               \r";

// Result lines; arguments p, e + 1, p, e, 2m, p, e + 1.
constexpr const char PLUS_DIVISOR_FORMAT[] =
    "(2^%d^%d + 1)/(2^%d^%d + 1) has a divisor %lld * %d^%d + 1\n";
constexpr const char MINUS_DIVISOR_FORMAT[] =
    "(2^%d^%d - 1)/(2^%d^%d - 1) has a divisor %lld * %d^%d + 1\n";

// Progress line of -progress, rewritten in place at most once a second, in
// pieces: exponent and multiplier; with -max: the share of the pass done;
// once measured, the rate of the multiplier shown (two per candidate) and,
// with -max:, the time left at that rate.
constexpr const char PROGRESS_LINE_FORMAT[] = "Exponent = %d, Multiplier = %llu";
constexpr const char PROGRESS_SHARE_FORMAT[] = ", %.1f %% of the pass";
constexpr const char PROGRESS_RATE_FORMAT[] = ", %.3g multipliers/s";
constexpr const char PROGRESS_ETA_FORMAT[] = ", ETA %s";

// On standard error, once at the start of a run with an added option
// (-t:, -resume, -progress, -quiet, -checkpoint:): what it will do, then a
// warning for each argument it ignores and for each value read only up to
// the text after its digits.  Arguments of the first: p, the first e, the
// first and the last multiplier, the workers, the checkpoint part.
constexpr const char START_BANNER_FORMAT[] =
    "tolvane: p = %d from e = %d, multipliers %lld to %lld, %d %s, %s.\n";
constexpr const char START_BANNER_CHECKPOINT_FORMAT[] = "checkpoint %s";
constexpr const char START_BANNER_NO_CHECKPOINT[] = "no checkpoint";
constexpr const char WARNING_IGNORED_ARGUMENT_FORMAT[] = "tolvane: warning: ignored argument %s\n";
// The argument, then the value as read, after the option's prefix.
constexpr const char WARNING_TEXT_AFTER_DIGITS_FORMAT[] =
    "tolvane: warning: %s is read as %.*s%lld, the text after its digits ignored\n";

// Messages of -resume; %s is the checkpoint's file name.
constexpr const char RESUMING_FORMAT[] = "Resuming exponent %d at multiplier %lld from %s.\n";
constexpr const char STOPPED_FORMAT[] =
    "Stopped at exponent %d, multiplier %lld; run the same command line to resume.\n";
constexpr const char CHECKPOINT_DAMAGED_FORMAT[] =
    "Checkpoint %s is damaged; it was left as it is.\n";
constexpr const char CHECKPOINT_NEWER_VERSION_FORMAT[] =
    "Checkpoint %s was written by a newer version of tolvane.\n";
constexpr const char CHECKPOINT_FOREIGN_FORMAT[] =
    "Checkpoint %s belongs to other settings.\n";
constexpr const char CHECKPOINT_IN_USE_FORMAT[] =
    "Checkpoint %s is in use by another run of the same settings.\n";
constexpr const char CHECKPOINT_UNREADABLE_FORMAT[] = "Cannot read checkpoint %s.\n";
constexpr const char CHECKPOINT_UNWRITABLE_FORMAT[] = "Cannot write checkpoint %s.\n";
constexpr const char MESSAGE_CANNOT_WRITE_JOURNAL[] = "Cannot write journal tolvane.log.\n";
constexpr const char CHECKPOINT_LOCK_FAILED_FORMAT[] = "Cannot lock checkpoint %s.\n";
// A link, FIFO, device or directory under the name of a file of the hunt;
// %s is that name.
constexpr const char NOT_REGULAR_FORMAT[] = "%s is not a regular file; it was left as it is.\n";
constexpr const char MESSAGE_RESULTS_NOT_REGULAR[] =
    "Results file tolvane.dat is not a regular file; -resume must read it back.\n";
// A checkpoint of the same prime and first exponent over an overlapping
// range, found when the run's own checkpoint is missing; %s is its name.
constexpr const char CHECKPOINT_OVERLAP_FORMAT[] =
    "Checkpoint %s covers part of this range; resume it with its own settings, or add -anew to start this range anew.\n";
// The run's own checkpoint missing, the journal records passes of the
// settings: the exponent after the last of them.
constexpr const char RESUMING_FROM_JOURNAL_FORMAT[] =
    "Resuming exponent %d at multiplier %lld from the journal tolvane.log.\n";

// The cause after a message of a failed file, with the added options
// (cli/failure_causes.h): the file's name, then the system's reason.
constexpr const char CAUSE_FORMAT[] = "Cause: %s: %s.\n";
constexpr const char CAUSE_NOT_REGULAR_FORMAT[] = "Cause: %s is not a regular file.\n";

// The journal of a resumable run, beside the results file: one line per
// completed pass (cli/journal.h); arguments: UTC time, version, commit, p,
// e, the first and the last multiplier, divisors found, seconds taken.
constexpr const char JOURNAL_FILE_NAME[] = "tolvane.log";
constexpr const char JOURNAL_LINE_FORMAT[] =
    "%s version=%s commit=%s p=%d e=%d min=%lld max=%lld divisors=%lld seconds=%.3f\n";

// -selftest: one line per check, "ok" or "FAILED", the regime, the
// candidate (p, e, multiplier), the check and the outcome it found, then
// for a failure the outcome expected; finally the summary.
constexpr const char SELF_TEST_CHECK_FORMAT[] = "%s: %s, p = %d, e = %d, multiplier %lld, %s: %s";
constexpr const char SELF_TEST_EXPECTED_FORMAT[] = ", expected %s";
constexpr const char SELF_TEST_SUMMARY_FORMAT[] =
    "Self-test: %d checks, %d passed, %d failed, %.1f s.\n";
constexpr const char SELF_TEST_OK[] = "ok";
constexpr const char SELF_TEST_FAILED[] = "FAILED";
constexpr const char SELF_TEST_PLUS[] = "plus line";
constexpr const char SELF_TEST_MINUS[] = "minus line";
constexpr const char SELF_TEST_NONE[] = "no line";
constexpr const char SELF_TEST_REFERENCE[] = "reference test";
constexpr const char SELF_TEST_FIXED_KERNEL_FORMAT[] = "%d-word kernel";
constexpr const char SELF_TEST_MPN_LADDER[] = "mpn ladder";
constexpr const char SELF_TEST_DIGIT_LADDER[] = "mpn ladder, p = 2 digits";
constexpr const char SELF_TEST_MPZ_POWM[] = "mpz_powm";
constexpr const char SELF_TEST_SCAN[] = "scan";
constexpr const char SELF_TEST_REFERENCE_SCAN[] = "reference scan";
// Then the routines of the kernel table on groups of candidates: the
// regime, the pass, how many candidates in the routine's groups, and the
// lines found, with for a failure the lanes whose outcome was wrong; and the
// list of the routines run, before the summary.
constexpr const char SELF_TEST_GROUP_FORMAT[] = "%s: %s, p = %d, e = %d, %d candidates in groups of %d, %s: %d lines";
constexpr const char SELF_TEST_WRONG_LANES_FORMAT[] = ", %d lanes wrong";
constexpr const char SELF_TEST_ROUTINES_HEADING[] = "Routines run:";
constexpr const char SELF_TEST_FIRST_ROUTINE_FORMAT[] = " %s";
constexpr const char SELF_TEST_NEXT_ROUTINE_FORMAT[] = ", %s";

// --version: "tolvane 1.0.0 (commit 0123456789ab)", then the engines built
// in, each name after a space.
constexpr const char VERSION_FORMAT[] = "tolvane %s\n";
constexpr const char VERSION_ENGINES[] = "engines:";
constexpr const char VERSION_ENGINE_NAME_FORMAT[] = " %s";
constexpr const char VERSION_REFERENCE_ENGINE[] = "reference";

// Exit statuses.
constexpr int EXIT_USAGE = 1;           // usage text or a rejected setting
constexpr int EXIT_EXPONENT_LIMIT = 2;  // "Exponent too large."
constexpr int EXIT_RESULTS_FILE = 3;    // the results file failed
constexpr int EXIT_CHECKPOINT = 4;      // checkpoint refused or unwritable, journal unwritable
constexpr int EXIT_MEMORY = 6;          // "Cannot allocate memory for exponent E."
