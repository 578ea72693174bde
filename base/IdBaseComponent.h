// The root of the network classes: a platform component that adds nothing.
#pragma once

#include "platform/Classes.h"

namespace plovik {

class TIdBaseComponent : public TComponent {
public:
    explicit TIdBaseComponent(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
};

} // namespace plovik
