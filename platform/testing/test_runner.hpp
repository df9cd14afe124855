// How every test executable runs its cases once GoogleTest has read its flags (in place of RUN_ALL_TESTS).
// With ORVILAN_TEST_CASES_APART=1 and a filter that names its cases one by one (A.x:B.y), each case runs
// in a process of its own, forked from this one once it has started: loading an executable and its
// libraries costs more than most cases take, and each case still starts from the state of a process that
// ran none, with an empty HOME of its own. Otherwise GoogleTest runs the cases as usual.
#pragma once

namespace platform::testing {

int run_all_tests();

} // namespace platform::testing
