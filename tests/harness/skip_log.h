// Skipped tests are never silent: every test that skips appends a line to the
// run's skip log (the file named by QEM_SKIP_LOG, when it is set), which the
// end of a test run sums up by reason (scripts/skip-summary.sh).
//
// A skip is taken for a want of the machine (no mount namespaces, no setpriv,
// no DOSBox, no X server), which a CI run treats as a failure, unless its
// message starts with "optional: ": a skip that is the test's own choice on
// any machine, which the summary lists and CI accepts.
#pragma once

#define QEM_SKIP_OPTIONAL() GTEST_SKIP() << "optional: "

namespace qemtest {

// Adds the listener that writes the skip log. The project's test main calls
// it; a test program with a main of its own calls it after InitGoogleTest.
void RecordSkips();

}  // namespace qemtest
