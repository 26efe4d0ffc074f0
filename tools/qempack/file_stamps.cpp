#include "tools/qempack/file_stamps.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "installer/stamp_format.h"

namespace qempack {
namespace {

namespace sf = stamp_format;

// The DOS date word keeps its year in seven bits counted from 1980, so the last one is 1980 + 127
// = 2107.
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Reads the low byte first: 34 12 gives 0x1234. The range is not checked here, so the caller must
// have checked the body's size. The byte is widened before the shift, which can reach 56 bits.
uint64_t GetLittle(const std::vector<uint8_t>& body, size_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint64_t{body[at + i]} << (8 * i);
    return value;
}

// Windows keeps its times as a count from 1601 in UTC, which the seconds
// convert to without loss; only DOS keeps local-time words.
uint8_t FormOf(Target target) {
    switch (target) {
        case Target::kDos:
            return sf::kFormDosWords;
        case Target::kHost:
            return sf::kFormModes;
        case Target::kWindows:
            break;
    }
    return sf::kFormSeconds;
}

}  // namespace

StampRow RowOfSource(Target target, mode_t mode, int64_t seconds) {
    StampRow row;
    row.executable = (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (FormOf(target) == sf::kFormModes) {
        row.kept = true;
        row.permissions = static_cast<uint16_t>(mode & sf::kModeBits);
    }
    if (FormOf(target) == sf::kFormDosWords) {
        DosStampOf(seconds, row.dosTime, row.dosDate);
    } else {
        row.seconds = seconds;
    }
    return row;
}

StampRow RowOfEntry(Target target, uint8_t kind, mode_t mode, int64_t seconds) {
    if (kind == package_format::kKindFile) return RowOfSource(target, mode, seconds);
    if (FormOf(target) != sf::kFormModes || mode == 0) return StampRow{};
    return RowOfSource(target, mode, seconds);
}

BlockRecord StampsRecord(Target target, const std::vector<StampRow>& rows) {
    BlockRecord record{{sf::kTag[0], sf::kTag[1], sf::kTag[2], sf::kTag[3]}, {}};
    std::vector<uint8_t>& body = record.body;
    const uint8_t form = FormOf(target);
    body.reserve(sf::BodyBytes(form, static_cast<uint32_t>(rows.size())));
    body.push_back(form);
    for (const StampRow& row : rows) {
        if (form == sf::kFormModes) {
            PutU16(body, row.kept ? static_cast<uint16_t>(sf::kModeKept | row.permissions) : 0);
            const auto bits = static_cast<uint64_t>(row.seconds);
            for (int i = 0; i < 8; ++i) body.push_back(static_cast<uint8_t>(bits >> (8 * i)));
            continue;
        }
        body.push_back(row.executable ? sf::kFlagExecutable : 0);
        if (form == sf::kFormDosWords) {
            PutU16(body, row.dosTime);
            PutU16(body, row.dosDate);
        } else {
            const auto bits = static_cast<uint64_t>(row.seconds);
            for (int i = 0; i < 8; ++i) body.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        }
    }
    return record;
}

DecodedStamps DecodeStamps(const PackageBlock& block) {
    DecodedStamps decoded;
    const BlockRecord* record = block.Record(sf::kTag);
    if (record == nullptr) return decoded;
    const std::vector<uint8_t>& body = record->body;
    const auto count = static_cast<uint32_t>(block.entries.size());
    if (body.empty() || sf::RowBytes(body[sf::kFormAt]) == 0) {
        decoded.problem =
            fmt::format("its form {} is unknown",
                        body.empty() ? std::string("(none)") : std::to_string(body[sf::kFormAt]));
        return decoded;
    }
    const uint8_t form = body[sf::kFormAt];
    const std::optional<Target> target = TargetOfCode(block.target);
    // A host release built before modes were kept has its times in seconds.
    const bool older = target == Target::kHost && form == sf::kFormSeconds;
    if (target && FormOf(*target) != form && !older) {
        decoded.problem = fmt::format("its times are in the form of another target ({})",
                                      form == sf::kFormDosWords ? "DOS words" : "seconds");
        return decoded;
    }
    if (body.size() != sf::BodyBytes(form, count)) {
        decoded.problem = fmt::format("it holds {} bytes, not the {} of {} entries", body.size(),
                                      sf::BodyBytes(form, count), count);
        return decoded;
    }
    Stamps stamps{form, {}};
    const uint32_t rowBytes = sf::RowBytes(form);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = sf::kRowsAt + size_t{i} * rowBytes;
        StampRow row;
        if (form == sf::kFormModes) {
            const auto mode = static_cast<uint16_t>(GetLittle(body, at + sf::kModeAt, 2));
            row.kept = (mode & sf::kModeKept) != 0;
            row.permissions = mode & sf::kModeBits;
            row.executable = (mode & 0111) != 0;
            row.seconds = static_cast<int64_t>(GetLittle(body, at + sf::kModeTimeAt, 8));
            stamps.rows.push_back(row);
            continue;
        }
        row.executable = (body[at + sf::kFlagsAt] & sf::kFlagExecutable) != 0;
        if (form == sf::kFormDosWords) {
            row.dosTime = static_cast<uint16_t>(GetLittle(body, at + sf::kTimeAt, 2));
            row.dosDate = static_cast<uint16_t>(GetLittle(body, at + sf::kTimeAt + 2, 2));
        } else {
            row.seconds = static_cast<int64_t>(GetLittle(body, at + sf::kTimeAt, 8));
        }
        stamps.rows.push_back(row);
    }
    decoded.stamps = std::move(stamps);
    return decoded;
}

void DosStampOf(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate) {
    const auto clock = static_cast<time_t>(seconds);
    struct tm local {};
    // Starting at 1979 sends a time that localtime_r cannot break down into the branch for early
    // years.
    int year = kFirstDosYear - 1;
    if (localtime_r(&clock, &local) != nullptr) year = local.tm_year + 1900;
    if (year < kFirstDosYear) {
        local = tm{};
        local.tm_year = kFirstDosYear - 1900;
        local.tm_mday = 1;
    } else if (year > kLastDosYear) {
        local = tm{};
        local.tm_year = kLastDosYear - 1900;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 59;
    }
    // A leap second (60) is no two-second step of its minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    // Hours take the top 5 bits, minutes 6, half seconds 5; the date holds year, month and day in
    // 7, 4 and 5. 2024-05-17 13:45:31 gives time 0x6DAF and date 0x58B1, and reads back as
    // 13:45:30.
    dosTime = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | second / 2);
    dosDate = static_cast<uint16_t>((local.tm_year + 1900 - kFirstDosYear) << 9 |
                                    (local.tm_mon + 1) << 5 | local.tm_mday);
}

int64_t SecondsOfDosStamp(uint16_t dosTime, uint16_t dosDate) {
    struct tm local {};
    local.tm_year = (dosDate >> 9) + kFirstDosYear - 1900;
    local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    local.tm_mday = dosDate & 0x1F;
    local.tm_hour = dosTime >> 11;
    local.tm_min = (dosTime >> 5) & 0x3F;
    local.tm_sec = (dosTime & 0x1F) * 2;
    // Lets mktime work out whether daylight saving applied on that date, which DOS words do not
    // record.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

std::string ModeText(const StampRow& row) {
    if (!row.kept) return row.executable ? "rwxr-xr-x" : "rw-r--r--";
    std::string text;
    for (int shift = 6; shift >= 0; shift -= 3) {
        const unsigned bits = row.permissions >> shift;
        text += (bits & 4) != 0 ? 'r' : '-';
        text += (bits & 2) != 0 ? 'w' : '-';
        text += (bits & 1) != 0 ? 'x' : '-';
    }
    return text;
}

std::string ModeOctal(const StampRow& row) {
    if (!row.kept) return row.executable ? "755" : "644";
    return fmt::format("{:03o}", row.permissions);
}

std::string TimeText(uint8_t form, const StampRow& row) {
    if (form == sf::kFormDosWords) {
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                           (row.dosDate >> 9) + kFirstDosYear, (row.dosDate >> 5) & 0x0F,
                           row.dosDate & 0x1F, row.dosTime >> 11, (row.dosTime >> 5) & 0x3F,
                           (row.dosTime & 0x1F) * 2);
    }
    const auto clock = static_cast<time_t>(row.seconds);
    struct tm utc {};
    // A year too large for struct tm still gets a text: the raw count after an '@'.
    if (gmtime_r(&clock, &utc) == nullptr) return fmt::format("@{}", row.seconds);
    // Widened to 64 bits because tm_year near the top of int would overflow when 1900 is added.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int64_t{utc.tm_year} + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace qempack
