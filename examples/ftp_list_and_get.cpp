// Logs in to an FTP server, prints the working directory and its names, and downloads
// one file into memory.
//   PLOVIK_PASSWORD=secret ftp_list_and_get HOST PORT USER [REMOTE_FILE]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <plovik/ftp/IdFTP.h>
#include <plovik/platform/Streams.h>

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: PLOVIK_PASSWORD=... ftp_list_and_get HOST PORT USER [REMOTE_FILE]\n");
        return 2;
    }
    const char* password = std::getenv("PLOVIK_PASSWORD");
    try {
        plovik::TIdFTP ftp;
        ftp.SetHost(argv[1]);
        ftp.SetPort(std::atoi(argv[2]));
        ftp.SetUsername(argv[3]);
        ftp.SetPassword(password != nullptr ? password : "");
        ftp.SetPassive(true);
        ftp.SetReadTimeout(30000); // milliseconds; a silent server fails instead of hanging
        ftp.ConnectAndLogin();

        std::printf("directory: %s\n", ftp.CurrentDirectory().c_str());
        plovik::TStringList names;
        ftp.ListDirectory(&names);
        for (int i = 0; i < names.Count(); ++i)
            std::printf("  %s\n", names[i].c_str());

        if (argc == 5) {
            plovik::TMemoryStream file;
            ftp.DownloadToStream(argv[4], &file);
            std::printf("%s: %lld bytes\n", argv[4], static_cast<long long>(file.Size()));
        }
        ftp.CloseConnection();
        return 0;
    } catch (const std::exception& error) {
        // The library's errors carry the server's reply or the system's reason.
        std::fprintf(stderr, "ftp_list_and_get: %s\n", error.what());
        return 1;
    }
}
