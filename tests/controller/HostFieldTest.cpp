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
          Case{"ftp://", "Adres nie zawiera nazwy serwera."},
          Case{"http://host/", "Nieznany rodzaj adresu \"http\": użyj ftp://."},
          Case{"[::1", "\"::1\" nie jest poprawnym adresem IPv6."},
          Case{"ftp://a%zz@h", "Adres zawiera niepoprawny kod ze znakiem \"%\"."},
          Case{"a b:21", "\"a b\" nie jest poprawną nazwą serwera."},
          Case{"ftps://host", "Połączenia szyfrowane (ftps://, ftpes://) nie są jeszcze obsługiwane w tym oknie."},
          Case{"ftpes://host", "Połączenia szyfrowane (ftps://, ftpes://) nie są jeszcze obsługiwane w tym oknie."}})
        EXPECT_RAISES(ReadHostField(c.Text), EHostFieldError, c.Message) << c.Text;
}

TEST(HostField, AnEmptyFieldAndAHostAloneGoOnAsTyped)
{
    EXPECT_EQ(ReadHostField("").Host, "");
    EXPECT_EQ(ReadHostField("").Port, 0);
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
