// The end-to-end tree builders and model of a run, built into this test
// program as well (each test directory is a program of its own).
#include "e2e/bbs_fixture.cpp"  // NOLINT(bugprone-suspicious-include)
