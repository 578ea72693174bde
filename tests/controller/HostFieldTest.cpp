// The host field: the window's own messages for addresses that cannot be used, and the
// text it shows for a remembered host.
#include <gtest/gtest.h>

#include "app/controller/HostField.h"
#include "tests/support/Raises.h"

using namespace plovik;
using namespace plovik::app;

TEST(HostField, RefusesUnusableAddressesWithAMessageOfItsOwn)
{
    struct Case {
        const char* Text;
        const char* Message;
    };
    for (const Case& c :
         {Case{"127.0.0.1:0", "Port 0 jest poza zakresem: numer portu to liczba od 1 do 65535."},
          Case{"host:65536", "Port 65536 jest poza zakresem: numer portu to liczba od 1 do 65535."},
          Case{"host:ftp", "\"ftp\" nie jest numerem portu."}, Case{"host:", "Po \":\" w adresie brakuje numeru portu."},
          Case{"ftp://", "Adres nie zawiera nazwy serwera."}, Case{"", "Adres nie zawiera nazwy serwera."},
          Case{"  ", "Adres nie zawiera nazwy serwera."},
          Case{"http://host/", "Nieznany rodzaj adresu \"http\": użyj ftp://, ftps://, ftpes:// lub sftp://."},
          Case{"[::1", "\"::1\" nie jest poprawnym adresem IPv6."},
          Case{"ftp://a%zz@h", "Adres zawiera niepoprawny kod ze znakiem \"%\"."},
          Case{"a b:21", "\"a b\" nie jest poprawną nazwą serwera."}})
        EXPECT_RAISES(ReadHostField(c.Text), EHostFieldError, c.Message) << c.Text;
}

TEST(HostField, AHostAloneGoesOnAsTyped)
{
    EXPECT_EQ(ReadHostField(" name ").Host, " name ");
    THostField url = ReadHostField("ftp://ala:ma%20kota@example.org:2121/pub/a%C5%BC");
    EXPECT_EQ(url.Host, "example.org");
    EXPECT_EQ(url.Port, 2121);
    EXPECT_TRUE(url.HasLogin);
    EXPECT_EQ(url.Login, "ala");
    EXPECT_TRUE(url.HasPassword);
    EXPECT_EQ(url.Password, "ma kota");
    EXPECT_EQ(url.Path, "/pub/aż");
    EXPECT_FALSE(ReadHostField("ftp://example.org").HasLogin);
}

TEST(HostField, TheTextForARememberedHostNamesThePortOnlyWhenItIsNotTheStandardOne)
{
    EXPECT_EQ(HostFieldText("example.org", 21), "example.org");
    EXPECT_EQ(HostFieldText("example.org", 2121), "example.org:2121");
    EXPECT_EQ(HostFieldText("::1", 2121), "[::1]:2121");
    EXPECT_EQ(HostFieldText("::1", 21), "[::1]");
}

TEST(HostField, EachFormAsksForItsTLSAndARememberedSchemeComesBackInTheText)
{
    struct Case {
        const char* Text;
        TIdFTPAddressScheme Scheme;
        TIdFTPUseTLS Wanted, Required;
        const char* Remembered;
    };
    for (const Case& c : {Case{"host", fasNone, utExplicitOptional, utExplicitRequired, "host"},
                          Case{"ftp://host:2121", fasFTP, utExplicitOptional, utExplicitRequired, "host:2121"},
                          Case{"ftpes://host", fasFTPES, utExplicitRequired, utExplicitRequired, "ftpes://host"},
                          Case{"ftpes://[::1]:2121", fasFTPES, utExplicitRequired, utExplicitRequired, "ftpes://[::1]:2121"},
                          Case{"ftps://host", fasFTPS, utImplicit, utImplicit, "ftps://host"},
                          Case{"ftps://host:2990", fasFTPS, utImplicit, utImplicit, "ftps://host:2990"}}) {
        const THostField field = ReadHostField(c.Text);
        EXPECT_EQ(field.Scheme, c.Scheme) << c.Text;
        EXPECT_EQ(TLSModeFor(field.Scheme, false), c.Wanted) << c.Text;
        EXPECT_EQ(TLSModeFor(field.Scheme, true), c.Required) << c.Text;
        const int32_t port = field.Port != 0 ? field.Port : TIdFTPAddress::DefaultPort(field.Scheme);
        EXPECT_EQ(HostFieldText(field.Scheme, field.Host, port), c.Remembered) << c.Text;
    }
}

TEST(HostField, AnSftpAddressNamesTheLoginThePathAndPort22UnlessAnother)
{
    struct Case {
        const char* Text;
        int32_t Port;
        const char* Login;
        const char* Path;
        const char* Remembered;
    };
    for (const Case& c : {Case{"sftp://host", 0, "", "", "sftp://host"},
                          Case{"sftp://ala@host/pub", 0, "ala", "/pub", "sftp://host"},
                          Case{"sftp://ala@host:2222//etc", 2222, "ala", "//etc", "sftp://host:2222"},
                          Case{"sftp://[::1]:2222/", 2222, "", "/", "sftp://[::1]:2222"}}) {
        const THostField field = ReadHostField(c.Text);
        EXPECT_EQ(field.Scheme, fasSFTP) << c.Text;
        EXPECT_EQ(field.Port, c.Port) << c.Text;
        EXPECT_EQ(field.Login, c.Login) << c.Text;
        EXPECT_EQ(field.Path, c.Path) << c.Text;
        const int32_t port = field.Port != 0 ? field.Port : TIdFTPAddress::DefaultPort(fasSFTP);
        EXPECT_EQ(HostFieldText(fasSFTP, field.Host, port), c.Remembered) << c.Text;
    }
}
