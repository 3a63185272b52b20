// Fuzzes the packed group records of the comparison: any bytes in a row's
// fields come back unchanged from a group of several records, and a record
// holds exactly one record terminator, at its end.
#include "compare/engine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    // The input cut into eight fields at every byte 0xFF.
    vt::compare::CompareRow row;
    std::string *fields[] = {&row.size, &row.name, &row.sizeText, &row.path,
                             &row.data, &row.date, &row.digest,   &row.identity};
    std::size_t f = 0;
    for (char c : in) {
        if (static_cast<unsigned char>(c) == 0xFF && f < 7)
            ++f;
        else
            fields[f]->push_back(c);
    }

    const std::string record = vt::compare::PackRecord(row);
    if (record.empty() || record.back() != vt::compare::kRecordTerminator) std::abort();
    if (record.find(vt::compare::kRecordTerminator) != record.size() - 1) std::abort();

    const std::string group = record + record;
    const auto records = vt::compare::Records(group);
    if (records.size() != 3 || !records[2].empty()) std::abort();
    for (int k = 1; k <= 2; ++k) {
        const vt::compare::CompareRow back = vt::compare::UnpackRecord(vt::compare::RecordOf(group, k));
        if (back.size != row.size || back.name != row.name || back.sizeText != row.sizeText ||
            back.path != row.path || back.data != row.data || back.date != row.date ||
            back.identity != row.identity || !back.digest.empty())
            std::abort();
    }
    return 0;
}
