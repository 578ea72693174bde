// Stream errors keep the system's reason: the error number and its text travel with
// the error beside its fixed message, so that the window can say why a file failed.
#include <cerrno>
#include <cstring>
#include <functional>
#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/support/Raises.h"
#include "tests/support/RealServers.h"

using namespace plovik;
using namespace plovik::test;

namespace {

struct StreamFailureCase {
    const char* Name;
    // Runs the failing operation in ADir.
    std::function<void(TempDir& ADir)> Run;
    const char* Message; // nullptr: the message begins with Prefix
    const char* Prefix;
    int Errno; // 0: the failure has no system reason
    const std::type_info& Class;
};

std::string MissingDir(TempDir& ADir)
{
    return ADir.File("no-such-dir") + "/f.bin";
}

const StreamFailureCase StreamFailureCases[] = {
    {"WriteToAFullDisk",
     [](TempDir&) {
         TFileStream full("/dev/full", fmOpenWrite);
         full.WriteBuffer("abc", 3);
     },
     "Stream write error", nullptr, ENOSPC, typeid(EWriteError)},
    {"RawWriteToAFullDisk",
     [](TempDir&) {
         TFileStream full("/dev/full", fmOpenWrite);
         full.Write("abc", 3);
     },
     "Stream write error", nullptr, ENOSPC, typeid(EWriteError)},
    {"CopyOntoAFullDisk",
     [](TempDir&) {
         TMemoryStream source;
         source.WriteBuffer("0123456789", 10);
         TFileStream full("/dev/full", fmOpenWrite);
         full.CopyFrom(&source, 0);
     },
     "Stream write error", nullptr, ENOSPC, typeid(EWriteError)},
    {"SizeThatTheFileCannotTake",
     [](TempDir&) {
         TFileStream full("/dev/full", fmOpenWrite);
         full.SetSize(0);
     },
     "Stream write error", nullptr, EINVAL, typeid(EWriteError)},
    // A directory opens for reading, but the system refuses to read it as a file.
    {"ReadOfAnUnreadableFile",
     [](TempDir& ADir) {
         TFileStream dir(ADir.Path(), fmOpenRead);
         char buffer[4];
         dir.ReadBuffer(buffer, sizeof buffer);
     },
     "Stream read error", nullptr, EISDIR, typeid(EReadError)},
    {"RawReadOfAnUnreadableFile",
     [](TempDir& ADir) {
         TFileStream dir(ADir.Path(), fmOpenRead);
         char buffer[4];
         dir.Read(buffer, sizeof buffer);
     },
     "Stream read error", nullptr, EISDIR, typeid(EReadError)},
    // Data that ends early is no system failure: there is no reason to give.
    {"ReadPastTheEnd",
     [](TempDir& ADir) {
         { TFileStream f(ADir.File("short.bin"), fmCreate); f.WriteBuffer("ab", 2); }
         TFileStream f(ADir.File("short.bin"), fmOpenRead);
         char buffer[4];
         f.ReadBuffer(buffer, sizeof buffer);
     },
     "Stream read error", nullptr, 0, typeid(EReadError)},
    {"OpenOfAMissingFile",
     [](TempDir& ADir) { TFileStream f(ADir.File("none"), fmOpenRead); },
     nullptr, "Cannot open file \"", ENOENT, typeid(EFOpenError)},
    {"CreateInAMissingDirectory",
     [](TempDir& ADir) { TFileStream f(MissingDir(ADir), fmCreate); },
     nullptr, "Cannot create file \"", ENOENT, typeid(EFCreateError)},
    {"OpenOfAFileInUse",
     [](TempDir& ADir) {
         TFileStream holder(ADir.File("held.bin"), fmCreate);
         TFileStream second(ADir.File("held.bin"), fmOpenRead | fmShareDenyWrite);
     },
     nullptr, "Cannot open file \"", EWOULDBLOCK, typeid(EFOpenError)},
};

class StreamFailureTest : public ::testing::TestWithParam<StreamFailureCase> {};

} // namespace

TEST_P(StreamFailureTest, RaisesItsMessageWithTheSystemsReason)
{
    const StreamFailureCase& c = GetParam();
    TempDir dir;
    if (const auto e = RAISED(c.Run(dir), EStreamError)) {
        if (c.Message != nullptr) {
            EXPECT_EQ(e->Message(), c.Message);
        } else {
            EXPECT_EQ(e->Message().rfind(c.Prefix, 0), 0u) << e->Message();
        }
        EXPECT_EQ(e->SystemErrorCode(), c.Errno);
        EXPECT_EQ(e->SystemErrorText(), c.Errno == 0 ? std::string() : std::string(std::strerror(c.Errno)));
        if (c.Message == nullptr) { // the open and create messages end with the same reason
            EXPECT_NE(e->Message().find(e->SystemErrorText()), std::string::npos) << e->Message();
        }
        EXPECT_EQ(ClassName(typeid(*e)), ClassName(c.Class));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamFailureTest, ::testing::ValuesIn(StreamFailureCases),
                         [](const ::testing::TestParamInfo<StreamFailureCase>& AInfo) { return AInfo.param.Name; });
