// A scripted server holding one directory "tree" below the login directory "/", for
// tree walks of plovik-ftp: MLST names "tree" a directory, only "tree" and "/" can be
// entered (any other CWD gets ACwdRefusal), and the rest (FEAT, the listing of "tree",
// its files) is the transfer peer's. Two connections: the command's own and the one
// engine connection that --parallel 1 opens.
#pragma once

#include <string>

#include "tests/cli/CliRun.h"
#include "tests/support/ScriptedFtpServer.h"

namespace plovik::test {

inline FtpResponder TreeResponder(TransferPeer& ATransfer, const std::string& ACwdRefusal)
{
    auto inner = ATransfer.AsResponder();
    return [inner, ACwdRefusal](PeerSocket& APeer, const std::string& ALine) {
        const std::string word = CommandWord(ALine);
        if (word == "PWD") {
            APeer.SendLine("257 \"/\"");
            return true;
        }
        if (word == "MLST") {
            APeer.SendLine("250-Listing\r\n type=dir; tree\r\n250 End");
            return true;
        }
        if (word == "CWD") {
            APeer.SendLine(ALine == "CWD tree" || ALine == "CWD /" ? "250 OK" : ACwdRefusal);
            return true;
        }
        return inner(APeer, ALine);
    };
}

// get -r of "tree" into AWorkingDirectory on one engine connection.
inline CliResult GetTree(const ScriptedFtpServer& AServer, const std::string& AWorkingDirectory)
{
    CliRun run;
    run.Arguments = {"--parallel", "1", "get", "-r", "ftp://user@127.0.0.1:" + std::to_string(AServer.Port()) + "/tree", "."};
    run.Environment = {"PLOVIK_PASSWORD=pass"};
    run.WorkingDirectory = AWorkingDirectory;
    return RunCli(run);
}

} // namespace plovik::test
