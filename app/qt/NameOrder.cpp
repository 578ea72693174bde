#include "app/qt/NameOrder.h"

#include <QString>
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <unicode/ucol.h>

namespace plovik::app {

namespace {

// Makes the sort keys of names: the ICU collator QCollator uses in every locale but C
// (the same locale, strength and normalisation), and in C, where QCollator compares
// the case-folded UTF-16 code units, those units each written as UTF-8 writes a number
// below 0x10000 (one byte for ASCII, at most three), which keeps their order.
class TKeyMaker {
public:
    explicit TKeyMaker(const QLocale& ALocale)
    {
        if (ALocale.language() == QLocale::C)
            return;
        UErrorCode status = U_ZERO_ERROR;
        FCollator = ucol_open(ALocale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1().constData(),
                              &status);
        if (U_FAILURE(status)) {
            Close();
            return;
        }
        ucol_setAttribute(FCollator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        // Case ignored: accents still count, case does not.
        ucol_setStrength(FCollator, UCOL_SECONDARY);
        if (U_FAILURE(status))
            Close();
    }
    ~TKeyMaker() { Close(); }
    TKeyMaker(const TKeyMaker&) = delete;
    TKeyMaker& operator=(const TKeyMaker&) = delete;

    // Appends AName's key to VKeys.
    void Append(std::string_view AName, std::string& VKeys)
    {
        if (FCollator == nullptr && std::all_of(AName.begin(), AName.end(), [](char c) { return (c & 0x80) == 0; })) {
            // ASCII: folded, a byte is its unit, and only A-Z change.
            for (const char c : AName)
                VKeys += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            return;
        }
        FText = QString::fromUtf8(AName.data(), static_cast<qsizetype>(AName.size()));
        if (FCollator == nullptr) {
            FText = FText.toCaseFolded();
            for (const QChar c : std::as_const(FText)) {
                const char16_t unit = c.unicode();
                if (unit < 0x80) {
                    VKeys += static_cast<char>(unit);
                } else if (unit < 0x800) {
                    VKeys += static_cast<char>(0xc0 | (unit >> 6));
                    VKeys += static_cast<char>(0x80 | (unit & 0x3f));
                } else {
                    VKeys += static_cast<char>(0xe0 | (unit >> 12));
                    VKeys += static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
                    VKeys += static_cast<char>(0x80 | (unit & 0x3f));
                }
            }
            return;
        }
        const auto* units = reinterpret_cast<const UChar*>(FText.utf16());
        const auto length = static_cast<int32_t>(FText.size());
        const size_t at = VKeys.size();
        VKeys.resize(at + 64);
        int32_t size = ucol_getSortKey(FCollator, units, length, reinterpret_cast<uint8_t*>(VKeys.data() + at), 64);
        if (size > 64) {
            VKeys.resize(at + static_cast<size_t>(size));
            size = ucol_getSortKey(FCollator, units, length, reinterpret_cast<uint8_t*>(VKeys.data() + at), size);
        }
        // The key without its closing zero byte: the keys hold no other.
        VKeys.resize(at + static_cast<size_t>(std::max<int32_t>(size - 1, 0)));
    }

private:
    void Close()
    {
        if (FCollator != nullptr)
            ucol_close(FCollator);
        FCollator = nullptr;
    }

    UCollator* FCollator = nullptr;
    QString FText;
};

} // namespace

namespace {

// An entry to sort: the first bytes of its key as a number, so that most comparisons
// need no look at the key itself.
struct TRanked {
    uint64_t Prefix;
    uint32_t Index;
};

uint64_t PrefixOf(std::string_view AKey)
{
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i)
        prefix = prefix << 8 | (i < AKey.size() ? static_cast<uint8_t>(AKey[i]) : 0u);
    return prefix;
}

} // namespace

std::vector<uint32_t> NamesInLocaleOrder(const TPaneListing& AListing, const QLocale& ALocale)
{
    const size_t count = AListing.size();
    const size_t parts = count < 20000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<size_t> bounds;
    for (size_t i = 0; i <= parts; ++i)
        bounds.push_back(count * i / parts);
    // Each part's keys in a block of its own; the views are made once every block is
    // complete (a block may move while it grows).
    std::vector<std::string> blocks(parts);
    std::vector<std::vector<uint32_t>> ends(parts);
    std::vector<std::string_view> keys(count);
    std::vector<TRanked> ranked(count);
    const auto less = [&](const TRanked& A, const TRanked& B) {
        if (A.Prefix != B.Prefix)
            return A.Prefix < B.Prefix;
        const int byKey = keys[A.Index].compare(keys[B.Index]);
        return byKey != 0 ? byKey < 0 : AListing.Name(A.Index) < AListing.Name(B.Index);
    };
    const auto work = [&](size_t APart) {
        TKeyMaker maker(ALocale);
        std::string& block = blocks[APart];
        std::vector<uint32_t>& end = ends[APart];
        end.reserve(bounds[APart + 1] - bounds[APart]);
        // About as many bytes as the names in C, a little more in the collator's keys:
        // reserved once, so that the block is not copied while it grows.
        size_t bytes = 0;
        for (size_t i = bounds[APart]; i < bounds[APart + 1]; ++i)
            bytes += AListing.Name(i).size();
        block.reserve(bytes + bytes / 2 + 64);
        for (size_t i = bounds[APart]; i < bounds[APart + 1]; ++i) {
            maker.Append(AListing.Name(i), block);
            end.push_back(static_cast<uint32_t>(block.size()));
        }
        size_t from = 0;
        for (size_t i = bounds[APart]; i < bounds[APart + 1]; ++i) {
            const size_t to = end[i - bounds[APart]];
            keys[i] = std::string_view(block).substr(from, to - from);
            ranked[i] = TRanked{PrefixOf(keys[i]), static_cast<uint32_t>(i)};
            from = to;
        }
        std::vector<uint32_t>().swap(end);
        // Keys compared across parts are complete: each part sorts its own entries.
        std::sort(ranked.begin() + static_cast<std::ptrdiff_t>(bounds[APart]),
                  ranked.begin() + static_cast<std::ptrdiff_t>(bounds[APart + 1]), less);
    };
    std::vector<std::thread> workers;
    for (size_t part = 1; part < parts; ++part)
        workers.emplace_back(work, part);
    work(0);
    for (std::thread& worker : workers)
        worker.join();
    // The sorted parts merged, two at a time.
    for (size_t width = 1; width < parts; width *= 2) {
        std::vector<std::thread> mergers;
        for (size_t at = 0; at + width < parts; at += 2 * width) {
            const auto begin = ranked.begin() + static_cast<std::ptrdiff_t>(bounds[at]);
            const auto middle = ranked.begin() + static_cast<std::ptrdiff_t>(bounds[at + width]);
            const auto end = ranked.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(parts, at + 2 * width)]);
            mergers.emplace_back([=, &less] { std::inplace_merge(begin, middle, end, less); });
        }
        for (std::thread& merger : mergers)
            merger.join();
    }
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = ranked[i].Index;
    return order;
}

} // namespace plovik::app
