// The panes' order of names against QCollator itself, case ignored: in the locale the
// tests run in (C.UTF-8, taken as C) and in Polish, for a table of names that tell
// collations apart, and for a directory big enough to be ordered on several threads.
#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <string>
#include <vector>

#include "app/qt/NameOrder.h"

using namespace plovik;
using namespace plovik::app;

namespace {

const std::vector<std::string>& Names()
{
    static const std::vector<std::string> names = {
        "alfa", "Alfa", "ALFA", "alfa2", "alfa10", "alfa-beta", "alfa_beta", "alfa.beta", "alfa beta", "alfabeta",
        "Beta", "b", "B", "", " ", "_", "-", ".", "~", "0", "9", "10", "zeta", "Zeta",
        // Polish letters, both cases: "ł" after "l", before "m".
        "l", "ł", "Ł", "lz", "łz", "m", "a", "ą", "Ą", "e", "ę", "o", "ó", "s", "ś", "z", "ź", "ż", "Ż", "c", "ć", "n", "ń",
        "Łódź", "łódź", "Lodz", "Ćma", "ćma", "Cma",
        // An accent given whole and as a combining mark; sharp s; Greek and Cyrillic.
        "\xc3\xa9t\xc3\xa9", "e\xcc\x81t\xc3\xa9", "ete", "stra\xc3\x9f" "e", "strasse", "\xce\xb1", "\xce\x91", "\xd0\xb6",
        // Beyond the 16-bit plane, against one in its last part (their UTF-16 units sort
        // otherwise than their code points).
        "\xf0\x9f\x98\x80", "\xee\x80\x80", "\xef\xbf\xbd", "x\xf0\x9f\x98\x80", "x\xee\x80\x80",
        // Bytes that are not UTF-8 stay as they are.
        "\xff", "\xfe", "a\xff", "a\xfe"};
    return names;
}

// The listing's order holds QCollator's order for every pair, and names it takes as
// equal in the order of their bytes (a name listed twice beside itself).
void ExpectCollatorOrder(const std::vector<std::string>& ANames, const QLocale& ALocale, bool AEveryPair)
{
    TPaneListing listing;
    for (const std::string& name : ANames)
        listing.Add(name, sekFile);
    const std::vector<uint32_t> order = NamesInLocaleOrder(listing, ALocale);
    ASSERT_EQ(order.size(), ANames.size());
    std::vector<uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        ASSERT_EQ(sorted[i], i);
    QCollator collator{ALocale};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QString> texts;
    for (uint32_t i : order)
        texts.push_back(QString::fromUtf8(ANames[i].data(), static_cast<qsizetype>(ANames[i].size())));
    for (size_t i = 0; i + 1 < order.size(); ++i)
        for (size_t j = i + 1; j < (AEveryPair ? order.size() : i + 2); ++j) {
            const int byCollator = collator.compare(texts[i], texts[j]);
            EXPECT_TRUE(byCollator < 0 || (byCollator == 0 && ANames[order[i]] <= ANames[order[j]]))
                << ALocale.name().toStdString() << ": \"" << ANames[order[i]] << "\" before \"" << ANames[order[j]]
                << "\"";
        }
}

struct LocaleCase {
    const char* Name;
    QLocale Locale;
};

TEST(NameOrder, FollowsTheCollatorCaseIgnored)
{
    for (const LocaleCase& c : {LocaleCase{"system", QLocale()}, LocaleCase{"C", QLocale::c()},
                                LocaleCase{"Polish", QLocale(QLocale::Polish, QLocale::Poland)},
                                LocaleCase{"German", QLocale(QLocale::German, QLocale::Germany)}}) {
        SCOPED_TRACE(c.Name);
        ExpectCollatorOrder(Names(), c.Locale, true);
    }
}

TEST(NameOrder, ABigDirectoryOrderedInPartsFollowsTheCollator)
{
    // Ordered in parts on several threads, then merged: every neighbour is checked.
    std::vector<std::string> names;
    for (size_t i = 0; names.size() < 60000; ++i)
        names.push_back(Names()[(i * 7919) % Names().size()] + std::to_string(i % 97) + Names()[i % Names().size()]);
    for (const LocaleCase& c : {LocaleCase{"system", QLocale()}, LocaleCase{"Polish", QLocale(QLocale::Polish)}}) {
        SCOPED_TRACE(c.Name);
        ExpectCollatorOrder(names, c.Locale, false);
    }
}

} // namespace
