// The window's remembered values in QSettings (an INI file in the user's configuration
// directory), kept as the bytes they are.
#pragma once

#include <QSettings>

#include "app/controller/WindowSettings.h"

namespace plovik::app {

class TQtSettingsStore : public TSettingsStore {
public:
    TQtSettingsStore();
    std::string ReadValue(const std::string& AKey) override;
    void WriteValue(const std::string& AKey, const std::string& AValue) override;
    QSettings& Settings() { return FSettings; }

private:
    QSettings FSettings;
};

} // namespace plovik::app
