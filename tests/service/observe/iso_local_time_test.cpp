// Controller times as the stream shows them: ISO 8601 with the offset the
// local zone had at that moment.

#include <gtest/gtest.h>

#include "service/observe/iso_local_time.h"
#include "tests/support/local_zone.h"

using namespace tolvane::observe;

namespace {

TEST(IsoLocalTime, CarriesTheZoneOffsetOfThatMoment) {
    struct Case {
        const char* zone;  // POSIX TZ rules, so no zone database is needed
        const char* local;
        const char* iso;
    };
    const char* const centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
    const Case cases[] = {
        {"<+08>-8", "2026-12-13 10:00:00", "2026-12-13T10:00:00+08:00"},
        {"UTC0", "2026-12-13 10:00:00", "2026-12-13T10:00:00+00:00"},
        {"<-0330>3:30", "2026-01-02 23:59:59", "2026-01-02T23:59:59-03:30"},
        {centralEurope, "2026-12-13 10:00:00", "2026-12-13T10:00:00+01:00"},
        {centralEurope, "2026-07-01 10:00:00", "2026-07-01T10:00:00+02:00"},
        // The hour skipped on the change to summer time, as the zone names it.
        {centralEurope, "2026-03-29 02:30:00", "2026-03-29T03:30:00+02:00"},
    };
    for (const Case& c : cases) {
        LocalZone zone(c.zone);
        EXPECT_EQ(isoLocalTime(c.local), c.iso) << c.zone << " " << c.local;
    }
}

TEST(IsoLocalTime, LeavesWhatIsNoDateTimeAsItCame) {
    LocalZone zone("<+08>-8");
    for (const char* text : {"", "abc", "2026-12-13", "2026-12-13 10:00:00 ", "2026-12-13T10:00:00",
                             "2026-13-01 10:00:00", "2026-02-30 10:00:00", "2026-12-13 24:00:00",
                             "\xB6\xAB\xC3\xC5"})
        EXPECT_EQ(isoLocalTime(text), text) << text;
}

}  // namespace
