/*
 * Keeps values per user through QSettings, converting only keys to Qt text.
 */
#include "app/qt/SettingsStore.h"

#include "app/qt/QtText.h"

namespace plovik::app {

TQtSettingsStore::TQtSettingsStore() : FSettings(QSettings::IniFormat, QSettings::UserScope, "plovik", "plovik") {}

std::string TQtSettingsStore::ReadValue(const std::string& AKey)
{
    // A missing key yields an empty string, just like a stored empty value.
    return FromBytes(FSettings.value(ToQ(AKey)).toByteArray());
}

void TQtSettingsStore::WriteValue(const std::string& AKey, const std::string& AValue)
{
    FSettings.setValue(ToQ(AKey), ToBytes(AValue));
}

} // namespace plovik::app
