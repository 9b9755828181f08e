/*
 * Checks the namewalk error mapping in both directions. err_to_string turns each err_t code into a
 * key under "hv-dns.results.error.", and any code without a key of its own comes out as "unknown".
 * direct_error_to_namewalk_error maps the dig wrapper's keys back to err_t codes, and every key
 * missing from its table becomes err_t::unknown. The size of direct_to_namewalk_errors() is tied
 * to the cases listed here, so a key added to the table without a case here fails the test.
 */
#include "namewalk/Errors.hpp"

#include <gtest/gtest.h>

namespace {

using Network_tools::Namewalk::direct_error_to_namewalk_error;
using Network_tools::Namewalk::direct_to_namewalk_errors;
using Network_tools::Namewalk::err_t;
using Network_tools::Namewalk::err_to_string;

// Besides every named code, the table holds the gaps 1006 and 1008 and the values just past both
// ranges (-3, 15, 1020), all of which must read "unknown".
TEST(NamewalkErrors, KeysOfTheCodes) {
    const std::pair<int, const char*> cases[] = {
        {-2, "no-local-resolver-available"},
        {-1, "root-server-or-tld-query-error"},
        {0, "none"},
        {1, "form-err"},
        {2, "serv-fail"},
        {3, "nx-domain"},
        {4, "not-imp"},
        {5, "refused"},
        {6, "yx-domain"},
        {7, "yxrr-set"},
        {8, "nxrr-set"},
        {9, "not-auth"},
        {10, "not-zone"},
        {11, "unknown"},
        {12, "timeout"},
        {13, "missing-host"},
        {14, "missing-query-type"},
        {1001, "duplicate-host"},
        {1002, "invalid-host"},
        {1003, "internal-error"},
        {1004, "missing-argument-value"},
        {1005, "unrecognized-argument"},
        {1006, "unknown"},
        {1007, "wrong-argument-value"},
        {1008, "unknown"},
        {1009, "out-of-bounds-argument"},
        {1010, "missing-native-tools"},
        {1011, "missing-privileges"},
        {1012, "nameserver-resolution-failure"},
        {1013, "malformed-json"},
        {1014, "nameserver-unreachable"},
        {1015, "too-many-cname-traversal"},
        {1016, "too-many-levels"},
        {1017, "nameserver-resolution-timeout"},
        {1018, "no-answers-or-authorities"},
        {1019, "no-valid-answers"},
        {15, "unknown"},
        {-3, "unknown"},
        {1020, "unknown"},
    };
    for (const auto& [code, word] : cases) {
        // The int is cast straight to err_t, so the enumerators must keep these numbers; the code
        // is streamed so a failure names its case.
        EXPECT_EQ(err_to_string(static_cast<err_t>(code)), std::string("hv-dns.results.error.") + word) << code;
    }
}

// Several dig keys fold into one code: the three DNSSEC keys and "internal-error" all give 1003,
// and "unknown" gives 11.
TEST(NamewalkErrors, DigKeysTranslate) {
    const std::pair<const char*, int> cases[] = {
        {"dnssec-answer-unsigned", 1003},
        {"dnssec-resolution-failure", 1003},
        {"dnssec-unknown", 1003},
        {"duplicate-host", 1001},
        {"form-err", 1},
        {"internal-error", 1003},
        {"invalid-host", 1002},
        {"malformed-json", 1013},
        {"missing-argument-value", 1004},
        {"missing-native-tools", 1010},
        {"missing-privileges", 1011},
        {"missing-query-type", 14},
        {"nameserver-resolution-failure", 1012},
        {"nameserver-unreachable", 1014},
        {"no-answers-or-authorities", 1018},
        {"not-auth", 9},
        {"not-imp", 4},
        {"not-zone", 10},
        {"nx-domain", 3},
        {"nxrr-set", 8},
        {"out-of-bounds-argument", 1009},
        {"refused", 5},
        {"serv-fail", 2},
        {"timeout", 12},
        {"unknown", 11},
        {"unrecognized-argument", 1005},
        {"wrong-argument-value", 1007},
        {"yx-domain", 6},
        {"yxrr-set", 7},
        {"none", 0},
    };
    // The table's size must equal the 30 cases below, so a table entry with no case here fails.
    EXPECT_EQ(direct_to_namewalk_errors().size(), std::size(cases));
    for (const auto& [word, code] : cases) {
        // Lookup takes the whole prefixed key; the bare word alone is refused, as the last test
        // shows with "timeout".
        const std::string key = std::string("hv-dns.results.error.") + word;
        EXPECT_EQ(static_cast<int>(direct_error_to_namewalk_error(key)), code) << key;
    }
    // A DNSSEC failure of dig is the namewalk's internal error.
    EXPECT_EQ(err_to_string(direct_error_to_namewalk_error("hv-dns.results.error.dnssec-unknown")),
              "hv-dns.results.error.internal-error");
    // Time-outs go back to the same key.
    EXPECT_EQ(err_to_string(direct_error_to_namewalk_error("hv-dns.results.error.timeout")),
              "hv-dns.results.error.timeout");
}

// Lookup is exact. The cases are an empty key, keys err_to_string produces that the table lacks,
// upper case, a trailing space, no prefix and another tool's prefix, and each must give unknown.
TEST(NamewalkErrors, KeysOutsideTheTableAreUnknown) {
    for (const std::string key : {"", "hv-dns.results.error.nameserver-resolution-timeout",
                                  "hv-dns.results.error.too-many-levels", "hv-dns.results.error.TIMEOUT",
                                  "hv-dns.results.error.timeout ", "timeout", "hv-ping.results.error.timeout"}) {
        EXPECT_EQ(direct_error_to_namewalk_error(key), err_t::unknown) << key;
    }
}

}  // namespace
