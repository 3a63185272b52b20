#pragma once
// The run's steps that keep every name in place: exchanging two names in one
// atomic step, and telling the user about an item a broken-off run could not
// give back a name.
#include "actions/runplan.h"

#include <string>

namespace vt::runsafety {

// Exchanges the names of two planned items of one folder once each is found
// to be the item that was planned (held to the stamps where they are given,
// which know an item the run has moved as that move left it: reached
// without following a link, in the folder the exchange acts in).
// 0 on success, else a file error code with the reason in `why`; nothing
// changes on failure.
int ExchangeNames(const runplan::Entry &a, const std::string &aName, const runplan::Entry &b,
                  const std::string &bName, std::string &why, const ItemStamp *aStamp = nullptr,
                  const ItemStamp *bStamp = nullptr);

// Tells the user, also while the program is quitting, that the item stays
// under the temporary name `tempName`.
void ReportStranded(const runplan::Entry &entry, const std::string &tempName);

} // namespace vt::runsafety
