// The question about a server's certificate that did not verify: its subject, issuer,
// validity and SHA-256 fingerprint, with trust always, trust this time, or refuse
// (Enter and Esc refuse). A certificate that replaces a trusted one comes with a loud
// warning.
#pragma once

#include "app/controller/CertificateTrust.h"
#include "app/controller/HostKeyQuestion.h"

class QWidget;

namespace plovik::app {

TTrustChoice AskTrust(const TTrustQuestion& AQuestion, QWidget* AParent);
// The same question for an SSH server's host key that the known hosts file lacks: its
// host, type and SHA256 fingerprint; "trust always" records it in that file.
TTrustChoice AskHostKey(const THostKeyQuestion& AQuestion, QWidget* AParent);

} // namespace plovik::app
