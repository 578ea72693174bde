// Every text plovik-ftp prints of its own: help, usage errors, failures, prompts and the
// progress line. The library's own messages (a server's reply, a socket error) are shown
// as they come.
#pragma once

namespace plovik::cli::text {

inline constexpr const char* Help =
    "usage: plovik-ftp [OPTIONS] COMMAND ARGUMENTS\n"
    "\n"
    "Commands:\n"
    "  ls URL                  list the names in a remote directory (-l: the server's long listing)\n"
    "  get URL... [LOCAL]      download a file (-r: a directory tree); LOCAL is a file, a\n"
    "                          directory to download into, or - for standard output; with\n"
    "                          -r LOCAL is the tree itself, and LOCAL/ (or .) the directory\n"
    "                          to put it in under its remote name\n"
    "  put LOCAL... URL        upload a file (-r: a directory tree); a URL ending in / names\n"
    "                          the directory to upload into; LOCAL - reads standard input\n"
    "  rm URL                  remove a remote file (-r: a directory tree)\n"
    "  mkdir URL               create a remote directory\n"
    "  mv URL NEWPATH          rename a remote file or directory; a NEWPATH without / stays in\n"
    "                          the same directory\n"
    "  cat URL                 write a remote file to standard output\n"
    "  rmdir URL               remove an empty remote directory\n"
    "  chmod MODE URL          set a remote file's mode (octal; SITE CHMOD over FTP)\n"
    "  stat URL                a remote entry's type, size, time and permissions\n"
    "  mirror [-R] SRC DEST    make DEST like SRC: a remote directory into a local one, or\n"
    "                          (-R) a local one onto the server\n"
    "  help [COMMAND]          this help, or one command's\n"
    "\n"
    "Several addresses (one server) or a wildcard in the last part of a path\n"
    "('ftp://host/dir/*.iso', matched by plovik-ftp on the listing) get into a directory;\n"
    "several local files put into one.\n"
    "\n"
    "URL: ftp://[USER@]HOST[:PORT]/PATH  (an IPv6 HOST goes in brackets: [::1]); ftpes://\n"
    "for FTP over TLS (AUTH TLS, required), ftps:// for TLS from the first byte (port 990),\n"
    "sftp:// for SFTP over SSH (port 22; without USER the local user's name).\n"
    "PATH is relative to the login directory; start it with / for an absolute path\n"
    "(ftp://host//etc/motd). Without USER an ftp:// login is anonymous.\n"
    "\n"
    "Password, the first of: the address (ftp://USER:PASSWORD@HOST/, a / in it written\n"
    "%2F); for an anonymous login (no USER, anonymous or ftp) \"anonymous@\" and nothing\n"
    "else; the netrc entry for HOST (and USER) (--netrc-file FILE, else $NETRC, else\n"
    "~/.netrc; not when others can read or write the file); the environment variable\n"
    "PLOVIK_PASSWORD (for a USER named in the address); the netrc default entry; the\n"
    "terminal.\n"
    "For sftp:// the SSH agent's keys and the key files come first; then the password of\n"
    "the address, the netrc entry or PLOVIK_PASSWORD, else the terminal when the server\n"
    "asks for one.\n"
    "\n"
    "Options:\n"
    "  --active               active data connections (the server connects to us)\n"
    "  --passive              passive data connections (the default)\n"
    "  --resume               continue a partial download or upload\n"
    "  --temp                 put: upload to NAME.part and rename it to NAME when whole\n"
    "                         (without it an interrupted put leaves a short NAME)\n"
    "  -r, --recursive        whole directory trees (get, put, rm)\n"
    "  --parallel N           trees: N connections at once, 1 to 10 (default 4; fewer when\n"
    "                         the server refuses more)\n"
    "  --retries N            trees: tries again after a lost connection or a transient\n"
    "                         reply, resuming, N times (default 4)\n"
    "  -l, --long             ls: the server's long listing\n"
    "  --json                 ls: one JSON object per line and entry (name, type, size,\n"
    "                         modified, permissions)\n"
    "  -R                     ls: every entry of the tree, as paths below the one named\n"
    "  --size-only            mirror: files differ by size only (default: size and time)\n"
    "  --checksum             mirror: compare the server's hash where it computes one\n"
    "  --delete               mirror: remove what SRC does not have (only below DEST)\n"
    "  --exclude GLOB         mirror: leave out what matches (a name or a path), repeatable\n"
    "  --include GLOB         mirror: keep what matches in spite of --exclude; alone, only\n"
    "                         the files that match\n"
    "  --dry-run              mirror: print what it would do, change nothing\n"
    "  --limit-rate BYTES     at most BYTES a second (K, M: KiB, MiB)\n"
    "  --max-time SECONDS     end the whole command after SECONDS (exit 3)\n"
    "  --socks5 [USER:PASSWORD@]HOST:PORT\n"
    "                         connect through a SOCKS 5 proxy (with its own login)\n"
    "  --socks4 HOST:PORT     connect through a SOCKS 4 proxy (SOCKS 4A for a host name)\n"
    "  --socks4a HOST:PORT    connect through a SOCKS 4A proxy (it resolves the name)\n"
    "  --netrc-file FILE      read logins from FILE\n"
    "  --tls=MODE             none; try (AUTH TLS, plain text if the server refuses, with\n"
    "                         a warning); explicit (AUTH TLS, required); implicit (TLS from\n"
    "                         the first byte). Default: what the URL's scheme says\n"
    "  --cacert FILE          trust the certificate authorities in FILE (PEM) beside the\n"
    "                         system's; certificates are always verified\n"
    "  --known-hosts FILE     sftp://: the known hosts file (default ~/.ssh/known_hosts); an\n"
    "                         unknown host key is asked about on the terminal, refused\n"
    "                         without one; a changed key is always refused\n"
    "  --accept-new-host-key  sftp://: accept and record an unknown host key\n"
    "  -i, --identity KEYFILE sftp://: log in with this key (beside the SSH agent's and\n"
    "                         ~/.ssh/id_*); a passphrase is asked on the terminal\n"
    "  --timeout SECONDS      give up after SECONDS of silence: the connect, each reply, each\n"
    "                         read or write of a transfer (default 60)\n"
    "  -v, --verbose          print the protocol exchange on standard error (passwords masked)\n"
    "  -q, --quiet            no progress bar\n"
    "  -h, --help             this help\n"
    "  --version              the version\n"
    "\n"
    "A progress bar shows on standard error when it is a terminal (not with -v or -q).\n"
    "\n"
    "Exit codes:\n"
    "  0 success             1 other failure        2 usage error\n"
    "  3 connection failed   4 login refused        5 remote file error\n"
    "  6 local file error\n";

// plovik-ftp help COMMAND.
struct TCommandHelp {
    const char* Command;
    const char* Text;
};
inline constexpr TCommandHelp CommandHelp[] = {
    {"ls", "usage: plovik-ftp [OPTIONS] ls URL\n"
           "List the names in a remote directory (entered first: one that does not exist exits 5),\n"
           "or a remote file by name.\n"
           "  -l, --long   the server's long listing\n"
           "  --json       one JSON object per line and entry: name, type, size, modified,\n"
           "               permissions, as MLSD gives them\n"
           "  -R           every entry of the tree, as paths below URL (directories end in /)\n"},
    {"get", "usage: plovik-ftp [OPTIONS] get URL... [LOCAL]\n"
            "Download files. LOCAL is a file, a directory to download into, or - for standard\n"
            "output (default: .). Several addresses (of one server) or a wildcard in the last\n"
            "part of a path ('ftp://host/dir/*.iso', matched on the listing) go into a directory.\n"
            "A download goes to NAME.part and takes NAME when whole.\n"
            "  -r           whole trees; LOCAL is the tree itself, LOCAL/ or . the directory\n"
            "               to put it in under its remote name\n"
            "  --resume     continue a partial download (NAME.part or a short NAME)\n"},
    {"put", "usage: plovik-ftp [OPTIONS] put LOCAL... URL\n"
            "Upload files. A URL ending in / or naming a directory that exists takes the files\n"
            "under their own names; LOCAL - reads standard input.\n"
            "  -r           whole trees (links followed, loops skipped)\n"
            "  --resume     continue a partial upload\n"
            "  --temp       upload to NAME.part and rename it to NAME when whole\n"},
    {"rm", "usage: plovik-ftp [OPTIONS] rm URL\n"
           "Remove a remote file.\n"
           "  -r           a whole tree (its links are removed, never followed)\n"},
    {"mkdir", "usage: plovik-ftp [OPTIONS] mkdir URL\nCreate a remote directory.\n"},
    {"rmdir", "usage: plovik-ftp [OPTIONS] rmdir URL\nRemove an empty remote directory.\n"},
    {"mv", "usage: plovik-ftp [OPTIONS] mv URL NEWPATH\n"
           "Rename a remote file or directory; a NEWPATH without / stays in the same directory.\n"},
    {"cat", "usage: plovik-ftp [OPTIONS] cat URL\nWrite a remote file to standard output.\n"},
    {"chmod", "usage: plovik-ftp [OPTIONS] chmod MODE URL\n"
              "Set a remote file's mode (octal, as 644) with SITE CHMOD.\n"},
    {"stat", "usage: plovik-ftp [OPTIONS] stat URL\n"
             "A remote entry's facts as one JSON object: name, type, size, modified, permissions\n"
             "(MLST, or SIZE and MDTM).\n"},
    {"mirror", "usage: plovik-ftp [OPTIONS] mirror [-R] SOURCE DEST\n"
               "Make DEST like SOURCE: a remote directory (URL) into a local one, or with -R a local\n"
               "directory onto the server. Only what differs is sent (size, and a newer time);\n"
               "a second run sends nothing. A summary ends it: files and bytes sent, skipped,\n"
               "deleted, failed.\n"
               "  --size-only   differ by size only\n"
               "  --checksum    compare the server's hash where it computes one\n"
               "  --delete      remove what SOURCE does not have (never outside DEST)\n"
               "  --exclude GLOB, --include GLOB   leave out, or keep, matching names or paths\n"
               "  --dry-run     print what it would do\n"
               "  --parallel N  connections at once\n"},
    {"help", "usage: plovik-ftp help [COMMAND]\nThis help, or the help of one command.\n"},
};
inline constexpr const char* CommandHelpFooter = "\nOptions for every command: plovik-ftp --help\n";
inline constexpr const char* NoSuchHelp = "no help for '%s': it is not a command";

inline constexpr const char* Version = "plovik-ftp %s\n";
// This and Failure wrap a message that has no program name and no line end of its own. With
// NoCommand in the slot it reads "plovik-ftp: no command given", followed by the hint on a second
// line.
inline constexpr const char* TryHelp = "plovik-ftp: %s\nTry 'plovik-ftp --help'.\n";
inline constexpr const char* Failure = "plovik-ftp: %s\n";

// Usage errors.
inline constexpr const char* NoCommand = "no command given";
inline constexpr const char* UnknownCommand = "unknown command '%s'";
inline constexpr const char* UnknownOption = "unknown option '%s'";
inline constexpr const char* MissingValue = "option '%s' needs a value";
inline constexpr const char* WrongArgumentCount = "'%s' takes %s";
inline constexpr const char* BadTimeout = "--timeout takes a whole number of seconds from 1 to 86400, not '%s'";
inline constexpr const char* BadProxy = "--%s takes [USER:PASSWORD@]HOST:PORT with a port from 1 to 65535, not '%s'";
inline constexpr const char* ProxyLoginSocks5 = "--%s takes no login: only a SOCKS 5 proxy has one";
inline constexpr const char* BadCount = "%s takes a whole number from %s to %s, not '%s'";
inline constexpr const char* BadRate = "--limit-rate takes bytes per second (as 500000, 50K or 2M), not '%s'";
inline constexpr const char* BadMaxTime = "--max-time takes a whole number of seconds, not '%s'";
inline constexpr const char* BadMode = "chmod takes an octal mode of three or four digits (as 644), not '%s'";
inline constexpr const char* ChmodUnsupported = "the server cannot change permissions";
inline constexpr const char* MaxTimeReached = "plovik-ftp: --max-time reached: the command took too long\n";
inline constexpr const char* BadAddress = "'%s' is not an FTP address: %s";
inline constexpr const char* SlashInPassword = "a \"/\" in the password must be written %2F";
inline constexpr const char* AddressScheme = "it does not start with ftp://, ftps:// or ftpes://";
inline constexpr const char* BadTls = "--tls takes none, try, explicit or implicit, not '%s'";
// --tls=try, said before USER goes out and before the first data byte (%s: the server's reply).
inline constexpr const char* NotEncrypted =
    "plovik-ftp: warning: the server refused TLS (%s); the connection is not encrypted: the login, listings and "
    "files go in clear text\n";
inline constexpr const char* DataNotEncrypted =
    "plovik-ftp: warning: the server refused to encrypt data connections (%s); listings and files go in clear "
    "text\n";
inline constexpr const char* CACertCannotRead = "cannot read the certificate authority file %s";
inline constexpr const char* NeedsPath = "'%s' needs a path in the address";
inline constexpr const char* ActiveThroughSocks = "--active cannot be used with a SOCKS proxy: the server would connect around it";
inline constexpr const char* OptionNotForCommand = "%s does not apply to '%s'";

// Failures with files.
inline constexpr const char* LocalNotFound = "%s: no such local file or directory";
inline constexpr const char* LocalIsDirectory = "%s is a directory (use -r to upload a tree)";
inline constexpr const char* LocalNotDirectory = "%s is not a directory";
inline constexpr const char* LocalCannot = "%s: %s";
inline constexpr const char* RemoteIsDirectory = "%s is a directory on the server: add -r for the whole tree";
inline constexpr const char* RemoteNotDirectory = "%s is not a directory on the server";
inline constexpr const char* NoSuchRemote = "%s: no such file or directory on the server (%s)";
inline constexpr const char* JsonNeedsMlsd = "ls --json needs a server that lists entries with their facts (MLSD)";
inline constexpr const char* CannotEnter = "cannot enter the directory %s to list it: %s";
inline constexpr const char* UnsafeName = "refusing the remote name '%s': not a plain file name";
inline constexpr const char* SizeMismatch = "%s: %s bytes arrived of %s; the partial file is kept as %s";
inline constexpr const char* UploadSizeMismatch = "%s: the server holds %s bytes of %s";
inline constexpr const char* RemoteLarger = "%s: the server's file (%s bytes) is larger than the local one (%s bytes)";
inline constexpr const char* StandardInputNeedsName = "put - needs the file's name in the address (not a directory)";
inline constexpr const char* TempNotRenamed = "the upload is whole as %s but could not be renamed to %s: %s";
inline constexpr const char* SeveralServers = "every address of one command must name the same server and login";
inline constexpr const char* SeveralNeedDirectory = "several files go into a directory: %s is not one";
inline constexpr const char* SeveralNeedRemoteDirectory = "several files go into a directory: %s is not one on the server";
inline constexpr const char* NoMatch = "%s: nothing matches on the server";
inline constexpr const char* LocalLarger = "%s: the local part (%s bytes) is larger than the server's file (%s bytes)";
inline constexpr const char* SkippedLoop = "skipping %s: it leads back up the tree (a link)\n";
inline constexpr const char* TreeTooDeep = "%s: the tree is deeper than %s levels (a loop of links?)";
inline constexpr const char* NotRegularResume = "%s is not a regular file (a link?): refusing to resume into it";
inline constexpr const char* NoResume = "the server cannot resume transfers (it refused REST)";
inline constexpr const char* AlreadyComplete = "%s is complete already\n";
inline constexpr const char* PartialKept = "%s (the partial download is kept as %s; --resume continues it)";

// mirror.
inline constexpr const char* MirrorNoHash =
    "plovik-ftp: warning: the server computes no hash: --checksum compares sizes and times\n";
inline constexpr const char* MirrorWouldDo = "would send %s files (%s bytes), skip %s unchanged, delete %s\n";
inline constexpr const char* MirrorNothing = "nothing to do: %s files unchanged\n";
inline constexpr const char* MirrorSummary = "sent %s files (%s bytes), skipped %s unchanged, deleted %s, failed %s\n";
inline constexpr const char* MirrorFailed = "mirror: some entries failed (listed above)";

// The network.
inline constexpr const char* CannotConnect = "cannot connect to %s port %s: %s";
inline constexpr const char* CannotConnectProxy = "cannot connect to the proxy %s port %s: %s";
inline constexpr const char* TimedOut = "timed out";
inline constexpr const char* ClosedDuringTransfer = "the server closed the connection during the transfer";
inline constexpr const char* UploadClosed = "%s; what arrived is left on the server as %s (--resume continues it)";

// Login.
inline constexpr const char* PasswordPrompt = "Password for %s@%s: ";
inline constexpr const char* LoginRefused = "login refused: %s";
inline constexpr const char* PasswordNeeded =
    "a password is needed for %s@%s: write it in the address, set PLOVIK_PASSWORD, use a netrc file or run on a "
    "terminal";
inline constexpr const char* NoPasswordHint = " (no password was given: set PLOVIK_PASSWORD, use a netrc file or run on a terminal)";
inline constexpr const char* NetrcUnsafe =
    "plovik-ftp: warning: not using the passwords of %s: others can read or write it, or another user owns it "
    "(chmod 600)\n";
inline constexpr const char* NetrcCannotRead = "cannot read the netrc file %s";

// sftp://.
inline constexpr const char* OnlyForScheme = "%s applies to %s addresses only";
inline constexpr const char* HostKeyQuestion =
    "The host key of %s is not known.\n%s key fingerprint is %s.\n"
    "Accept it and record it in %s (yes), accept it for this time only (once), or refuse it (no)? ";
inline constexpr const char* HostKeyRecorded = "plovik-ftp: recorded the %s key of %s (%s) in %s\n";
inline constexpr const char* PassphrasePrompt = "Passphrase for the key %s: ";
inline constexpr const char* SftpPasswordPrompt = "Password for %s@%s (SSH): ";
inline constexpr const char* KeyFileCannotRead = "cannot read the key file %s";

// The -v log.

// Progress line: name, percent, bar, size, rate, time left.
inline constexpr const char* ProgressKnown = "\r%s %3d%% [%s] %s %s/s %s left ";
inline constexpr const char* ProgressUnknown = "\r%s %s %s/s ";

} // namespace plovik::cli::text
