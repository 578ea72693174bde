// The transfer queue file: parsed from any text, as a queue file left by another
// version, a crash or another program may be.
//
// Invariants: only ETransferQueueFileError leaves the parser; no item comes back
// running; what it parsed is written and read back to the same items.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "transfer/TransferItem.h"

using namespace plovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    std::vector<TTransferItem> items;
    try {
        items = ParseTransferQueue(text);
    } catch (const ETransferQueueFileError&) {
        return 0;
    }
    for (const TTransferItem& item : items)
        FUZZ_CHECK(item.State != tsRunning);
    const std::vector<TTransferItem> again = ParseTransferQueue(FormatTransferQueue(items));
    FUZZ_CHECK(again.size() == items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        FUZZ_CHECK(again[i].LocalPath == items[i].LocalPath);
        FUZZ_CHECK(again[i].RemotePath == items[i].RemotePath);
        FUZZ_CHECK(again[i].Reason == items[i].Reason);
        FUZZ_CHECK(again[i].State == items[i].State);
    }
    return 0;
}
