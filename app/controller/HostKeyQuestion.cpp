/*
 * Fills the window's texts about an SSH host key from the key's data, passing the host name
 * through PrintableText with a limit of 300.
 */
#include "app/controller/HostKeyQuestion.h"

#include "app/controller/AppStrings.h"
#include "platform/SysUtils.h"
#include "transfer/ServerText.h"

namespace plovik::app {

std::string THostKeyQuestion::Caption() const { return AppStrings::HostKeyCaption; }

std::string THostKeyQuestion::Text() const
{
    return Format(AppStrings::HostKeyQuestion,
                  {PrintableText(Key.Host, 300), Key.KnownHostsFile, Key.KeyType, Key.Fingerprint});
}

std::string HostKeyChangedText(const ESftpHostKeyChanged& AError)
{
    // KnownHostsFile goes in twice, second and last, and the recorded key's type and fingerprint
    // come before the new key's.
    return Format(AppStrings::HostKeyChangedText,
                  {PrintableText(AError.Host, 300), AError.KnownHostsFile, AError.KnownKeyType, AError.KnownFingerprint,
                   AError.KeyType, AError.Fingerprint, AError.KnownHostsFile});
}

} // namespace plovik::app
