// The window's words about an SSH server's host key: the question for a key the known
// hosts file lacks (trusted once, always, or refused, with the buttons of the
// certificate question), and the warning for a key that differs from the one on record,
// which is refused without a question.
#pragma once

#include <string>

#include "sftp/SftpClient.h"

namespace plovik::app {

struct THostKeyQuestion {
    TSftpHostKey Key;
    std::string Caption() const;
    std::string Text() const;
};

// The warning for a changed key: the host, both keys' types and fingerprints, the file.
std::string HostKeyChangedText(const ESftpHostKeyChanged& AError);

} // namespace plovik::app
