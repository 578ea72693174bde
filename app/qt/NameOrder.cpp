#include "app/qt/NameOrder.h"

#include <QString>
#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>

#include <unicode/ucol.h>

namespace plovik::app {

namespace {

// Makes the sort keys of names: the ICU collator QCollator uses in every locale but C
// (the same locale, strength and normalisation), and in C, where QCollator compares
// the case-folded UTF-16 code units, those units as big-endian bytes.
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
        FText = QString::fromUtf8(AName.data(), static_cast<qsizetype>(AName.size()));
        const auto* units = reinterpret_cast<const UChar*>(FText.utf16());
        const auto length = static_cast<int32_t>(FText.size());
        if (FCollator == nullptr) {
            FText = FText.toCaseFolded();
            const char16_t* folded = reinterpret_cast<const char16_t*>(FText.utf16());
            for (qsizetype i = 0; i < FText.size(); ++i) {
                VKeys += static_cast<char>(folded[i] >> 8);
                VKeys += static_cast<char>(folded[i] & 0xff);
            }
            return;
        }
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
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    const auto less = [&](uint32_t A, uint32_t B) {
        const int byKey = keys[A].compare(keys[B]);
        return byKey != 0 ? byKey < 0 : AListing.Name(A) < AListing.Name(B);
    };
    const auto work = [&](size_t APart) {
        TKeyMaker maker(ALocale);
        std::string& block = blocks[APart];
        std::vector<uint32_t>& end = ends[APart];
        end.reserve(bounds[APart + 1] - bounds[APart]);
        for (size_t i = bounds[APart]; i < bounds[APart + 1]; ++i) {
            maker.Append(AListing.Name(i), block);
            end.push_back(static_cast<uint32_t>(block.size()));
        }
        size_t from = 0;
        for (size_t i = bounds[APart]; i < bounds[APart + 1]; ++i) {
            const size_t to = end[i - bounds[APart]];
            keys[i] = std::string_view(block).substr(from, to - from);
            from = to;
        }
        std::vector<uint32_t>().swap(end);
        // Keys compared across parts are complete: each part sorts its own indexes.
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(bounds[APart]),
                  order.begin() + static_cast<std::ptrdiff_t>(bounds[APart + 1]), less);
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
            const auto begin = order.begin() + static_cast<std::ptrdiff_t>(bounds[at]);
            const auto middle = order.begin() + static_cast<std::ptrdiff_t>(bounds[at + width]);
            const auto end = order.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(parts, at + 2 * width)]);
            mergers.emplace_back([=, &less] { std::inplace_merge(begin, middle, end, less); });
        }
        for (std::thread& merger : mergers)
            merger.join();
    }
    return order;
}

} // namespace plovik::app
