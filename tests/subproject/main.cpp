// A program of another project on Plovik's library, which it includes under plovik/.
// Its own Exception, TObject and Format live beside the library's, which are all in
// namespace plovik.
#include <cstdio>
#include <string>

#include <plovik/base/IdException.h>
#include <plovik/ftp/IdFTP.h>

class Exception {};
class TObject {};
int Format = 0;

int main()
{
    plovik::TIdFTP ftp;
    if (ftp.Port() != 21 || ftp.IsConnected())
        return 1;
    try {
        ftp.CurrentDirectory();
        return 1;
    } catch (const plovik::EIdNotConnected& AError) {
        std::printf("%s\n", AError.what());
    } catch (const Exception&) {
        return 1;
    }
    TObject unrelated;
    (void)unrelated;
    return Format;
}
