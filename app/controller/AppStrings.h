// The window's own texts (captions, menu items, messages), in Polish, UTF-8.
#pragma once

namespace plovik::app {

namespace AppStrings {

// Main window.
inline constexpr const char* MainCaption = "Plovik";
inline constexpr const char* HostLabel = "Host";
inline constexpr const char* LoginLabel = "Login";
inline constexpr const char* PasswordLabel = "Hasło";
inline constexpr const char* ConnectCaption = "Połącz";
inline constexpr const char* ServerHeading = "Serwer";
inline constexpr const char* FilesHeading = "Pliki";
inline constexpr const char* CopyButton = "Kopiuj na serwer";
inline constexpr const char* DeleteButton = "Usuń z serwera";
inline constexpr const char* Disconnected = "Rozlaczony";
// AccRemoteList, CannotDeleteParent and MoveToPrompt spell the same four characters out in their
// own texts, so a change here has to be carried into them by hand.
inline constexpr const char* ParentEntry = "[..]";

// Menus.
inline constexpr const char* MenuFile = "Plik";
inline constexpr const char* MenuExit = "Wyjście";
inline constexpr const char* MenuTransfer = "Transfer";
// Equal words are separate literals here: ConnectCaption and SiteConnect hold the same text, and
// changing one leaves the others as they are.
inline constexpr const char* MenuConnect = "Połącz";
// ProxyActiveMode quotes this caption word for word, capital P included, when it tells the user
// what to switch on; renaming the item means editing that message too.
inline constexpr const char* MenuPassive = "Tryb Pasywny";
inline constexpr const char* MenuManage = "Zarządzanie";
inline constexpr const char* MenuCopy = "Kopiuj";
inline constexpr const char* MenuDelete = "Usuń";
inline constexpr const char* MenuHelp = "Pomoc";
// TipAbout and AboutCaption carry the same words without the dots. The program's name is written
// out in all three, not taken from MainCaption, so a new name must be entered in each.
inline constexpr const char* MenuAbout = "O Plovik...";

// Menu items the window adds to its first menus.
inline constexpr const char* MenuCancel = "Przerwij transfer";
inline constexpr const char* MenuLog = "Dziennik komunikatów";
inline constexpr const char* MenuServerSizes = "Pytaj serwer o rozmiar pobieranego pliku";
inline constexpr const char* MenuKeepAlive = "Podtrzymywanie połączenia";
// By the usual menu convention the dots mark an item that asks for something before it acts, here
// through NewDirectoryPrompt. MenuRefresh acts at once and has none.
inline constexpr const char* MenuNewDirectory = "Nowy katalog...";
inline constexpr const char* MenuRename = "Zmień nazwę...";
inline constexpr const char* MenuRefresh = "Odśwież";
// The choice that sends no NOOP has a text of its own because MenuKeepAliveEvery needs a number;
// filled with 0 it would read "NOOP po 0 s", which says the opposite.
inline constexpr const char* MenuKeepAliveOff = "Wyłączone";
// %d: seconds of idle time before a NOOP.
inline constexpr const char* MenuKeepAliveEvery = "NOOP po %d s bezczynności";
inline constexpr const char* MenuRequireTLS = "Wymagaj szyfrowania (TLS)";

// Tool-bar tips (the buttons show pictures only).
inline constexpr const char* TipCancel = "Przerwij transfer (Esc)";
inline constexpr const char* TipConnect = "Połącz / rozłącz";
inline constexpr const char* TipCopy = "Kopiuj";
inline constexpr const char* TipDelete = "Usuń";
inline constexpr const char* TipAbout = "O Plovik";

// What a screen reader says of the window's controls: names where no caption or label
// gives one, and descriptions (for menu items, their status tips).
inline constexpr const char* AccMainWindow = "Dwupanelowy klient FTP: pliki na serwerze po lewej, pliki lokalne po prawej.";
// Where a constant ending in Name has a partner without that ending, the first is the short label
// and the second the longer explanation, as with AccToolBarMoreName and AccToolBarMore. Swapped,
// they would make a screen reader announce a whole sentence as the control's name.
inline constexpr const char* AccToolBarName = "Pasek narzędzi";
inline constexpr const char* AccToolBar = "Przyciski najczęstszych poleceń; każde jest też w menu.";
inline constexpr const char* AccToolBarMoreName = "Więcej przycisków";
inline constexpr const char* AccToolBarMore = "Pokazuje przyciski, które nie mieszczą się na pasku.";
// The two tab arrows differ in one word, lewej (left) against prawej (right), so a text pasted
// from one to the other is easy to miss.
inline constexpr const char* AccTabsLeft = "Przewija karty, by pokazać te ukryte po lewej.";
inline constexpr const char* AccTabsRight = "Przewija karty, by pokazać te ukryte po prawej.";
// A dialog's standard buttons.
inline constexpr const char* AccDialogOk = "Przyjmuje ustawienia okna i zamyka je.";
// This text promises that nothing is changed, so it does not suit a dialog that applies its
// settings as it goes; AccDialogClose says only that the window closes.
inline constexpr const char* AccDialogCancel = "Zamyka okno bez zmian (Esc).";
inline constexpr const char* AccDialogClose = "Zamyka okno (Esc).";
// Connecting and closing share one command, so the description has to hold in both states, as do
// TipConnect and AccConnectButton.
inline constexpr const char* AccConnect = "Łączy z serwerem podanym w polu Host albo zamyka połączenie.";
// No direction is named because it follows from the active pane: from the server pane the copy is
// a download, from the local pane an upload.
inline constexpr const char* AccCopy = "Kopiuje zaznaczone pozycje aktywnego panelu na drugą stronę, katalogi z zawartością.";
// Promises a question before anything is removed; the Confirm texts further down supply it, with
// one set for the server and one for the local disk.
inline constexpr const char* AccDelete = "Usuwa zaznaczone pozycje aktywnego panelu, po pytaniu (Delete).";
// Tells the user that the part already transferred stays in place. That is what gives ExistsResume
// and IncompleteFileTip something to refer to afterwards.
inline constexpr const char* AccCancel = "Zatrzymuje trwający transfer; plik zostaje tak daleko, jak doszedł.";
inline constexpr const char* AccAbout = "Pokazuje okno z nazwą i wersją programu.";
// The same forms are listed in ProgramHelp, so a new one belongs in both. The brackets keep an
// IPv6 address's own colons apart from the one before the port: [::1]:21 is the address ::1 and
// port 21.
inline constexpr const char* AccHost = "Serwer: host, host:port, [adres IPv6]:port albo adres ftp://użytkownik@host:port/ścieżka (Ctrl+L).";
inline constexpr const char* AccLogin = "Nazwa użytkownika na serwerze.";
// Holds for the main window's field alone, since it says that the password is not remembered. A
// saved site's password is described by AccSitePassword, which speaks of the keyring.
inline constexpr const char* AccPassword = "Hasło użytkownika; nie jest pokazywane ani zapamiętywane.";
inline constexpr const char* AccConnectButton = "Łączy z serwerem albo zamyka połączenie (Enter w polach połączenia).";
// Followed by ": " and the directory the pane shows.
inline constexpr const char* AccRemotePaneName = "Panel serwera";
// Gets the same ending as AccRemotePaneName: for the directory /home it is read as "Panel lokalny:
// /home".
inline constexpr const char* AccLocalPaneName = "Panel lokalny";
inline constexpr const char* AccRemotePane = "Czyni panel serwera aktywnym: polecenia działają na aktywnym panelu.";
inline constexpr const char* AccLocalPane = "Czyni panel lokalny aktywnym: polecenia działają na aktywnym panelu.";
inline constexpr const char* AccRemoteListName = "Pliki na serwerze";
// RemoteListDescription is a second description of the server's list and names more keys; when a
// key's meaning changes, both texts need the edit.
inline constexpr const char* AccRemoteList = "Katalogi i pliki bieżącego katalogu na serwerze; Enter otwiera katalog, [..] wraca wyżej.";
inline constexpr const char* AccDrivesName = "Napęd";
inline constexpr const char* AccDrives = "System plików, którego katalogi pokazuje panel lokalny.";
inline constexpr const char* AccDirectoriesName = "Katalogi lokalne";
inline constexpr const char* AccDirectories = "Droga do bieżącego katalogu lokalnego i jego podkatalogi; wybór otwiera katalog.";
inline constexpr const char* AccLocalListName = "Pliki lokalne";
inline constexpr const char* AccLocalList = "Pliki bieżącego katalogu lokalnego.";
inline constexpr const char* AccCopyButton = "Kopiuje zaznaczone pozycje aktywnego panelu na drugą stronę.";
inline constexpr const char* AccDeleteButton = "Usuwa zaznaczone pozycje z serwera, po pytaniu.";
inline constexpr const char* AccProgressName = "Postęp pliku";
inline constexpr const char* AccProgress = "Jaka część przesyłanego pliku już doszła.";
inline constexpr const char* AccBatchName = "Postęp całości";
// Counts entries, while AccProgress measures bytes of one file: with 3 of 10 entries finished this
// stands at three tenths, wherever the current file may be.
inline constexpr const char* AccBatch = "Ile z wybranych pozycji jest już przesłanych.";
inline constexpr const char* AccMenuBarName = "Menu główne";
// The underlined letters are not in these texts: Qt takes them from an & in a caption, and the
// menu captions above hold none.
inline constexpr const char* AccMenuBar = "Polecenia programu; Alt z podkreśloną literą otwiera menu.";
inline constexpr const char* AccMenuFile = "Witryny i wyjście z programu.";
inline constexpr const char* AccMenuTransfer = "Połączenie, tryb transferu, szyfrowanie i dziennik.";
inline constexpr const char* AccMenuManage = "Polecenia na plikach aktywnego panelu.";
inline constexpr const char* AccMenuHelp = "Informacje o programie.";
inline constexpr const char* AccMenuKeepAlive = "Czy i kiedy wysyłać NOOP, gdy połączenie jest bezczynne.";
inline constexpr const char* AccSiteManagerItem = "Otwiera listę zapisanych witryn (Ctrl+S).";
inline constexpr const char* AccSaveAsSite = "Zapisuje pola połączenia jako nową witrynę.";
inline constexpr const char* AccRecentSite = "Łączy z tą zapisaną witryną.";
inline constexpr const char* AccExit = "Zamyka program (Ctrl+Q).";
// One description serves both states of the item, so it spells out what ticked and unticked mean.
// The difference matters with a proxy, where ProxyActiveMode turns the active mode down.
inline constexpr const char* AccPassive = "Zaznaczone: połączenia danych otwiera klient (tryb pasywny); inaczej serwer (aktywny).";
// The order is the point: encryption is settled before the login goes out, so a refusal leaves
// both name and password unsent.
inline constexpr const char* AccRequireTLS = "Kończy łączenie przed wysłaniem loginu, gdy serwer odmówi szyfrowania.";
inline constexpr const char* AccCancelItem = "Zatrzymuje trwający transfer (Esc).";
inline constexpr const char* AccLog = "Pokazuje albo ukrywa okno z komunikatami wymienionymi z serwerem.";
// With a size from the server ProgressKnownSize can be filled in; without one only
// ProgressUnknownSize can, which shows neither a total nor the time left.
inline constexpr const char* AccServerSizes = "Przed pobraniem pyta serwer o rozmiar pliku, by pokazać postęp.";
inline constexpr const char* AccKeepAliveOff = "Nie wysyła NOOP w czasie bezczynności.";
// Contains no number: "po tylu sekundach" (after that many seconds) points to the one in the
// caption made from MenuKeepAliveEvery, so the text makes sense only together with that caption.
inline constexpr const char* AccKeepAliveEvery = "Wysyła NOOP po tylu sekundach bezczynności, by serwer nie zamknął połączenia.";
inline constexpr const char* AccNewDirectory = "Tworzy katalog w aktywnym panelu (F7).";
inline constexpr const char* AccRename = "Zmienia nazwę zaznaczonej pozycji aktywnego panelu (F2).";
// The move stays on the active pane's side, unlike AccCopy, which goes to the other one.
// MoveToPrompt asks for the directory and takes [..] as well.
inline constexpr const char* AccMoveTo =
    "Przenosi zaznaczone pozycje aktywnego panelu do katalogu, którego nazwę się wpisuje (F6).";
inline constexpr const char* AccRefresh = "Czyta oba panele na nowo (F5).";
// Since each file has a connection of its own, a choice of 3 can mean three connections to the
// server for the queue alone, which a server with a limit per user may refuse.
inline constexpr const char* AccMenuParallel = "Ile plików kolejka przesyła naraz, każdy własnym połączeniem.";
inline constexpr const char* AccParallelChoice = "Tyle plików kolejka przesyła naraz.";
inline constexpr const char* AccProxyItem =
    "Otwiera ustawienia serwera pośredniczącego SOCKS, przez który idą połączenia z serwerem i kolejki";
inline constexpr const char* AccQueuePaneItem = "Pokazuje albo ukrywa kolejkę transferów u dołu okna (Ctrl+K).";
inline constexpr const char* AccQueueTabWaiting = "Pliki czekające na przesłanie i przesyłane teraz.";
// A failed file keeps its reason here until it is removed or retried; QueueRetryDescription says
// that a retry puts it back in the queue.
inline constexpr const char* AccQueueTabFailed = "Pliki, których nie udało się przesłać, z przyczyną.";
inline constexpr const char* AccQueueTabDone = "Pliki już przesłane.";
inline constexpr const char* AccSiteManager = "Zapisane witryny w folderach i dane wybranej; Połącz łączy z wybraną.";
inline constexpr const char* AccSiteTree = "Zapisane witryny i foldery; dwuklik na witrynie łączy z nią.";
inline constexpr const char* AccSiteNew = "Dodaje nową witrynę do wybranego folderu.";
inline constexpr const char* AccSiteNewFolder = "Dodaje nowy folder witryn.";
inline constexpr const char* AccSiteCopy = "Dodaje kopię wybranej witryny.";
inline constexpr const char* AccSiteRename = "Zmienia nazwę wybranej witryny lub folderu.";
// Deleting a folder takes its sites with it, which SiteConfirmDeleteFolder spells out in its
// question.
inline constexpr const char* AccSiteDelete = "Usuwa wybraną witrynę lub folder.";
inline constexpr const char* AccSiteFolder = "Folder, w którym leży witryna.";
inline constexpr const char* AccSiteHost = "Nazwa albo adres serwera.";
// The ports named are the standard ones, 21 for FTP and 990 for implicit TLS. The port of SFTP,
// 22, is given in SiteProtocolSftp instead.
inline constexpr const char* AccSitePort = "Port serwera: 21, dla niejawnego TLS 990.";
inline constexpr const char* AccSiteProtocol = "Czy i jak połączenie jest szyfrowane (TLS).";
inline constexpr const char* AccSiteLogin = "Nazwa użytkownika na serwerze.";
// A promise to the user, repeated in NoKeyringNote and ProxyPasswordDescription: a change in where
// passwords are kept makes all of these texts untrue.
inline constexpr const char* AccSitePassword = "Hasło, trzymane w systemowym pęku kluczy, nigdy w pliku.";
inline constexpr const char* AccSiteAskPassword = "Hasło nie jest zapisywane: program pyta o nie przy każdym łączeniu.";
inline constexpr const char* AccSiteMode = "Kto otwiera połączenia danych: klient (pasywny) czy serwer (aktywny).";
inline constexpr const char* AccSiteLocalDirectory = "Katalog lokalny otwierany po zalogowaniu.";
inline constexpr const char* AccSiteRemoteDirectory = "Katalog na serwerze otwierany po zalogowaniu.";
// The range from 1 to 10 is written into the text and not taken from a constant, so it has to be
// kept equal to the limits of the field it describes.
inline constexpr const char* AccSiteParallel = "Ile transferów może biec naraz, od 1 do 10.";
// Connecting saves the edits first, as AccSiteOk does. Of the three button texts, only
// AccSiteCancel speaks of leaving without saving.
inline constexpr const char* AccSiteConnect = "Zapisuje zmiany i łączy z wybraną witryną.";
inline constexpr const char* AccSiteOk = "Zapisuje zmiany i zamyka okno (Enter).";
inline constexpr const char* AccSiteCancel = "Zamyka okno bez zapisywania zmian (Esc).";
// The hidden password is the one of a PASS line, where LogMaskedPassword appears in its place.
inline constexpr const char* AccLogWindow = "Komunikaty wysłane do serwera i jego odpowiedzi; hasło jest zakryte.";
// "Ostatnie" (the latest) matters: the text does not promise the whole session, only its most
// recent messages.
inline constexpr const char* AccLogLines = "Ostatnie komunikaty, najnowsze na końcu; tylko do odczytu. Esc zamyka okno.";
inline constexpr const char* AccAboutWindow = "Nazwa, wersja i opis programu.";
inline constexpr const char* AccAboutLinesName = "O programie";
// "Wiersz po wierszu" (line by line) matches TForm2::Lines, which delivers the window's text as
// separate strings.
inline constexpr const char* AccAboutLines = "Nazwa, wersja i opis programu, wiersz po wierszu.";
inline constexpr const char* AccAboutOk = "Zamyka okno (Esc).";
// A question's buttons (%s: the question's caption).
inline constexpr const char* AccAnswer = "Odpowiedź na pytanie „%s”.";
// Choose the text by the key that presses the button: this one for Enter, AccAnswerEscape for Esc,
// AccAnswer for a button with neither. The placeholder takes the short caption, so the listener
// does not hear the whole question again at each button.
inline constexpr const char* AccAnswerDefault = "Odpowiedź na pytanie „%s”; wybiera ją Enter.";
inline constexpr const char* AccAnswerEscape = "Odpowiedź na pytanie „%s”; wybiera ją Esc.";
// For a message with a single button, where both keys lead to the same end. There is nothing to
// choose, so it speaks of closing a window and not of an answer.
inline constexpr const char* AccAnswerOnly = "Zamyka okno „%s” (Enter, Esc).";
inline constexpr const char* AccQuestionCheck = "Dodatkowy wybór przy odpowiedzi na pytanie „%s”.";
// A prompt's field and buttons.
inline constexpr const char* AccPromptName = "Wpisz nazwę; Enter przyjmuje ją, Esc zamyka okno bez zmian.";
inline constexpr const char* AccPromptPassword = "Hasło nie jest pokazywane; Enter przyjmuje je, Esc zamyka okno.";
inline constexpr const char* AccPromptOk = "Przyjmuje wpisaną wartość (Enter).";
inline constexpr const char* AccPromptCancel = "Zamyka okno bez zmian (Esc).";

// About window.
inline constexpr const char* AboutCaption = "O Plovik";
inline constexpr const char* AboutOk = "OK";
// A divider row: TForm2::Lines puts this constant in four times, between the groups of the text,
// so changing its length changes all four.
inline constexpr const char* AboutStars = "**********";
// %s: the program's version, as the build sets it.
inline constexpr const char* AboutVersion = "Wersja %s";
// One phrase over two rows: AboutCredit2 continues it with "with its own network stack", so the
// two must stay next to each other, in this order, in TForm2::Lines.
inline constexpr const char* AboutCredit1 = "Dwupanelowy klient FTP";
inline constexpr const char* AboutCredit2 = "z własnym stosem sieciowym";
inline constexpr const char* AboutMaker = "Zespół Plovik";
inline constexpr const char* AboutNotice1 = "Program jest własnością autorów.";
inline constexpr const char* AboutNotice2 = "Wszelkie prawa zastrzeżone.";
inline constexpr const char* AboutNotice3 = "Logo użyte za zgodą właścicieli.";

// The status line beside the status text. %s: the short reason of a failure.
inline constexpr const char* OutcomeFailed = "Błąd: %s";
// A transfer the user stopped gets a text without a reason, so it does not read as an error with
// "Błąd:" in front.
inline constexpr const char* OutcomeCancelled = "Transfer przerwany";
// The server closed an idle connection (%s: its last words, when it said any).
inline constexpr const char* OutcomeDropped = "Serwer zamknął połączenie";
// Needs some words from the server: with an empty argument the line would end in a bare colon, so
// a silent server calls for OutcomeDropped.
inline constexpr const char* OutcomeDroppedWithReason = "Serwer zamknął połączenie: %s";
// The user chose Cancel rather than overwrite (%s: the file's name).
inline constexpr const char* OutcomeKeptExisting = "Anulowano: plik „%s” pozostał bez zmian";
// The user refused the server's certificate (%s: the host).
inline constexpr const char* OutcomeCertificateRefused = "Odrzucono certyfikat serwera „%s”: nie połączono";
// The local pane's mark on a file whose download was cut short.
inline constexpr const char* IncompleteFileTip = "Plik niekompletny: pobieranie zostało przerwane";
// Shown instead of the component's "Transfer complete" after a transfer that failed.
inline constexpr const char* TransferFailed = "Transfer nieudany";

// Progress of a transfer: done, size, rate, time left; or done and rate.
inline constexpr const char* ProgressKnownSize = "%s z %s · %s · zostało %s";
// Without a size neither the total nor the time left can be worked out, so only two of the four
// values remain. A transfer shown here as "3 MB · 1 MB/s" could read "3 MB z 12 MB · 1 MB/s ·
// zostało 9 s" in the other form.
inline constexpr const char* ProgressUnknownSize = "%s · %s";
// Filled before the two texts above: "1 MB" becomes "1 MB/s", and that result takes the third
// place of ProgressKnownSize or the second of ProgressUnknownSize.
inline constexpr const char* ProgressRate = "%s/s";
// Fits the last place of ProgressKnownSize when there is no estimate; at a rate of 0, for
// instance, dividing the bytes left by the rate gives no answer.
inline constexpr const char* ProgressTimeUnknown = "?";

// Time-outs (%d: the limit in seconds).
inline constexpr const char* ConnectTimedOut = "Serwer nie odpowiedział na połączenie w ciągu %d s.";
// A missing reply ends the control connection as well, so the text adds that connecting again is
// possible; DataTimedOut leaves that part out because there the connection stays.
inline constexpr const char* ReplyTimedOut =
    "Serwer nie odpowiedział w ciągu %d s. Połączenie zostało zamknięte; można połączyć się ponownie.";
// A data connection that stalled; the control connection stays, or it was closed.
inline constexpr const char* DataTimedOut = "Przez %d s nie przesłano żadnych danych; transfer został przerwany.";
// The compiler joins neighbouring literals with nothing between them, so the space after
// "zamknięte;" at the end of the first one is needed to keep two words apart. The same holds for
// the other texts split over lines.
inline constexpr const char* DataTimedOutClosed =
    "Przez %d s nie przesłano żadnych danych; transfer został przerwany. Połączenie zostało zamknięte; "
    "można połączyć się ponownie.";
// Active mode: the server never opened the data connection.
inline constexpr const char* AcceptTimedOut = "Serwer nie otworzył połączenia danych w ciągu %d s.";
// The texts ending in Short are written to follow a colon, with no capital and no full stop: in
// OutcomeFailed this one gives "Błąd: brak odpowiedzi serwera".
inline constexpr const char* TimedOutShort = "brak odpowiedzi serwera";
inline constexpr const char* DataTimedOutShort = "dane przestały płynąć";

// Encryption. The lock in the status bar and its tip.
inline constexpr const char* LockOffline = "";
// Each state of the lock has a text here and a tip with the same ending below, so a new state
// takes two constants. LockTipEncryptedSsh is a further tip for an encrypted connection, made by
// SSH and not by TLS.
inline constexpr const char* LockEncrypted = "Szyfrowane";
// FTP protects its commands and its data connections separately, so a session can have an
// encrypted login and plain files. Merging this state with LockEncrypted would hide from the user
// that the files can be read on the way.
inline constexpr const char* LockDataClear = "Dane jawne";
inline constexpr const char* LockPlain = "Nieszyfrowane";
inline constexpr const char* LockTipEncrypted = "Połączenie szyfrowane (TLS): polecenia, hasło i dane.";
inline constexpr const char* LockTipDataClear =
    "Polecenia i hasło są szyfrowane (TLS), ale pliki i listy katalogów płyną jawnie.";
inline constexpr const char* LockTipPlain = "Połączenie nie jest szyfrowane: hasło i pliki płyną jawnie.";
inline constexpr const char* LockTipOffline = "Brak połączenia.";
// A bare host whose server refused TLS: the connection went on in plain text.
inline constexpr const char* OutcomeNotEncrypted = "Serwer nie obsługuje TLS: połączenie nieszyfrowane";
// Here the login was encrypted and only the files are not, whereas after OutcomeNotEncrypted the
// whole session is in plain text.
inline constexpr const char* OutcomeDataNotEncrypted = "Serwer nie szyfruje danych: pliki płyną jawnie";
// A server with no TLS history refused TLS: asked before the login goes out in clear
// text (%s: the host, the server's reply).
inline constexpr const char* PlainLoginCaption = "Połączenie nieszyfrowane";
// The last sentence promises that the answer is remembered for this server, so asking without
// storing the answer would make the text untrue. The server's reply is quoted so that the user
// sees the refusal in its own words.
inline constexpr const char* PlainLoginQuestion =
    "Serwer „%s” odmówił szyfrowania (TLS): %s\n\n"
    "Bez szyfrowania login i hasło popłyną jawnie: może je odczytać każdy, kto widzi ruch "
    "w sieci między tym komputerem a serwerem.\n\n"
    "Wysłać je jawnie? Odpowiedź zostanie zapamiętana dla tego serwera.";
// The button repeats "jawnie" (in the clear) in place of a bare yes, so what is being agreed to
// can be read from the button alone.
inline constexpr const char* PlainLoginSend = "Wyślij jawnie";
inline constexpr const char* OutcomePlainLoginCancelled = "Nie zalogowano: serwer odmówił szyfrowania";
// A server that spoke TLS before refused it: the connect ends before the login (%s: the
// host, the server's reply).
inline constexpr const char* TLSDowngradeStopped =
    "Połączenie z serwerem „%s” przerwano, zanim wysłano login i hasło.\n\n"
    "Serwer odmówił szyfrowania (TLS): %s\n\n"
    "Wcześniej ten serwer łączył się z szyfrowaniem. Taka odmowa może oznaczać, że ktoś "
    "podszywa się pod serwer, aby przechwycić hasło, dlatego Plovik nie loguje się do niego "
    "bez szyfrowania.";
// The short form of TLSDowngradeStopped. "Nagle" (suddenly) sets it apart from a server with no
// TLS history, where PlainLoginQuestion leaves the choice to the user.
inline constexpr const char* TLSDowngradeShort = "serwer nagle odmówił szyfrowania";

// The server's certificate (%s: the host; the faults; the certificate's details).
inline constexpr const char* TrustCaption = "Certyfikat serwera";
// Filled from the inside out: the reasons are joined and TrustDetails is formatted first, then
// both go in after the host. This text sets the full stop after the reasons, so they must bring
// none of their own.
inline constexpr const char* TrustQuestion = "Nie można potwierdzić tożsamości serwera „%s”: %s.\n\n"
                                             "%s\n\n"
                                             "Czy ufać temu certyfikatowi?";
// A changed certificate has its own caption and question, since TrustQuestion would not tell the
// user that a different one was trusted before.
inline constexpr const char* TrustChangedCaption = "UWAGA: certyfikat serwera się zmienił!";
// %s: the host, its remembered fingerprint, the faults, the new certificate's details.
inline constexpr const char* TrustChangedQuestion =
    "UWAGA! Serwer „%s” przedstawił INNY certyfikat niż ten, któremu zaufano wcześniej.\n\n"
    "Może to oznaczać, że ktoś podszywa się pod serwer i przechwytuje połączenie "
    "(w tym hasło). Zaufaj nowemu certyfikatowi tylko wtedy, gdy wiesz, że administrator "
    "serwera go wymienił.\n\n"
    "Zapamiętany odcisk SHA-256:\n%s\n\n"
    "Nowy certyfikat (%s):\n%s";
// The five places are subject, issuer, start and end of validity, and fingerprint. All are %s, so
// swapped arguments are not caught by their type: the two dates would simply change places on the
// screen.
inline constexpr const char* TrustDetails = "Podmiot: %s\nWystawca: %s\nWażny od: %s\nWażny do: %s\nOdcisk SHA-256:\n%s";
// Three answers and not two: this one is to be remembered, TrustOnce holds for the present
// connection, and TrustRefuse leads to OutcomeCertificateRefused. HostKeyQuestion quotes this
// caption, so rewording it means editing that text too.
inline constexpr const char* TrustAlways = "Ufaj zawsze";
inline constexpr const char* TrustOnce = "Tylko tym razem";
inline constexpr const char* TrustRefuse = "Odrzuć";
// Why a certificate did not verify, joined by "; ".
inline constexpr const char* CertificateExpired = "certyfikat wygasł";
// Several faults can apply at once, so each is a complete clause. An expired certificate with the
// wrong name gives "certyfikat wygasł; certyfikat wystawiono dla innej nazwy".
inline constexpr const char* CertificateNotYetValid = "certyfikat nie jest jeszcze ważny";
inline constexpr const char* CertificateWrongName = "certyfikat wystawiono dla innej nazwy";
inline constexpr const char* CertificateUnknownIssuer = "certyfikat wystawił nieznany urząd certyfikacji";
// A self-signed certificate is its own issuer, so there is no authority to name;
// CertificateUnknownIssuer is for one signed by an authority that is not recognised.
inline constexpr const char* CertificateSelfSigned = "certyfikat jest podpisany sam przez siebie";
inline constexpr const char* CertificateRevoked = "certyfikat został unieważniony";
inline constexpr const char* CertificateInvalid = "łańcuch certyfikatów jest niepoprawny";
// The one text of this group that reports no fault. It fits the place of the faults in
// TrustChangedQuestion, where a certificate can be valid and still differ from the remembered one.
inline constexpr const char* CertificateVerified = "certyfikat jest poprawny";

// Deleting (%s: the file's name, then the directory it is in).
inline constexpr const char* DeleteCaption = "Usuwanie pliku";
// The captions go by what is deleted: DeleteCaption for one file, this one for one directory,
// DeleteManyCaption for a selection. The questions are split once more, by server and local disk.
inline constexpr const char* DeleteDirectoryCaption = "Usuwanie katalogu";
inline constexpr const char* DeleteManyCaption = "Usuwanie zaznaczonych pozycji";
// "[..]" chosen for deletion: it stands for the parent directory, no entry of this one.
inline constexpr const char* CannotDeleteParent = "„[..]” to katalog nadrzędny, nie pozycja tego katalogu: nie można go usunąć.";
// Both places are %s: given the other way round, the question would name the directory as the file
// to be deleted. The directory is shown because the same file name can exist in many places.
inline constexpr const char* ConfirmRemoteDelete = "Usunąć plik „%s” z serwera?\n\nKatalog na serwerze: %s";
inline constexpr const char* ConfirmLocalDelete = "Usunąć plik „%s” z dysku lokalnego?\n\nKatalog lokalny: %s";
inline constexpr const char* DeleteYes = "Usuń";
inline constexpr const char* DialogCancel = "Anuluj";
inline constexpr const char* DialogOk = "OK";

// A download whose local file exists (%s: name, local size, remote size).
inline constexpr const char* ExistsCaption = "Plik już istnieje";
inline constexpr const char* ExistsQuestion = "Plik „%s” już istnieje w katalogu lokalnym.\n\n"
                                              "Plik lokalny: %s\nPlik na serwerze: %s\n\nCo zrobić?";
// Takes the place of a size in the question, giving for example "Plik na serwerze: rozmiar
// nieznany", so the row is never left blank after its colon.
inline constexpr const char* ExistsSizeUnknown = "rozmiar nieznany";
inline constexpr const char* ExistsOverwrite = "Nadpisz";
// Resuming goes on after the bytes already there, so it suits a file that is the beginning of the
// same one: with 4 MB of 10 MB present, 6 MB remain. On a different file of the same name it would
// join two unrelated parts.
inline constexpr const char* ExistsResume = "Wznów";
// Skipping passes over this one file, while the choice of DialogCancel is reported by
// OutcomeKeptExisting.
inline constexpr const char* ExistsSkip = "Pomiń";

// The message log. Marks of a line: sent, received, status, failure.
inline constexpr const char* LogCaption = "Plovik – dziennik komunikatów";
inline constexpr const char* LogSent = ">";
// The marks point as seen from the client, > going out and < coming in. Each is one character
// wide, so that the messages after them can begin at the same column.
inline constexpr const char* LogReceived = "<";
inline constexpr const char* LogStatus = "*";
inline constexpr const char* LogFailure = "!";
// What stands for the password of a PASS line.
inline constexpr const char* LogMaskedPassword = "********";

// Messages.
inline constexpr const char* ErrorCaption = "Plovik";
// An error that carries no text of its own.
inline constexpr const char* UnknownError = "Nieznany błąd";
// Batches of several entries (%d: counts; %s: an entry or a directory).
inline constexpr const char* BatchProgress = "Plik %d z %d";
// The entry comes first, and the reason stands after an empty line. BatchGoOn and BatchStop are
// the answers, so one bad entry need not end the batch.
inline constexpr const char* BatchFailure = "Nie udało się: %s\n\n%s";
inline constexpr const char* BatchGoOn = "Dalej";
inline constexpr const char* BatchStop = "Zatrzymaj";
inline constexpr const char* BatchFailureCaption = "Błąd kopiowania";
// Failures first, then the total: 2 failures among 10 entries give "Nie udało się: 2 z 10". Both
// are %d, so the wrong order would still format and read as 10 of 2.
inline constexpr const char* OutcomeBatchFailures = "Nie udało się: %d z %d";
// The counts require a walk through the whole tree before the question can be asked. Setting the
// number after the noun, as in "plików 3, katalogów 1", keeps the grammar right for any number,
// without the three forms that QueueFilesOne and its neighbours need.
inline constexpr const char* ConfirmTreeDelete =
    "Katalog „%s” nie jest pusty: plików %d, katalogów %d.\n\nUsunąć go razem z całą zawartością?";
// For a selection the count takes the place of the name, so the first argument is a number here
// and a string in ConfirmRemoteDelete; the two texts cannot share one argument list.
inline constexpr const char* ConfirmRemoteDeleteMany = "Usunąć z serwera zaznaczone pozycje (%d)?\n\nKatalog na serwerze: %s";
inline constexpr const char* ConfirmRemoteDeleteDirectory = "Usunąć katalog „%s” z serwera?\n\nKatalog na serwerze: %s";
inline constexpr const char* ConfirmLocalDeleteMany =
    "Usunąć z dysku lokalnego zaznaczone pozycje (%d)?\n\nKatalog lokalny: %s";
inline constexpr const char* ConfirmLocalDeleteDirectory = "Usunąć katalog „%s” z dysku lokalnego?\n\nKatalog lokalny: %s";
// New directories and new names (%s: the directory or the old name).
inline constexpr const char* NewDirectoryCaption = "Nowy katalog";
// The directory named is the one that will contain the new one, not the name being asked for.
inline constexpr const char* NewDirectoryPrompt = "Nazwa nowego katalogu w „%s”:";
inline constexpr const char* RenameCaption = "Zmiana nazwy";
inline constexpr const char* RenamePrompt = "Nowa nazwa dla „%s”:";
// States the rule for a new name. A "/" separates the parts of a path, so "a/b" would mean an
// entry b inside a directory a and not a name in this directory.
inline constexpr const char* BadNewName = "„%s” nie jest poprawną nazwą: nazwa nie może być pusta ani zawierać \"/\".";
inline constexpr const char* NameTaken = "Nazwa „%s” jest już zajęta.";
// The second place takes the reason, so the user learns why the old name stayed and not merely
// that it did.
inline constexpr const char* CannotRename = "Nie można zmienić nazwy \"%s\": %s";

// The host field (%s: the offending piece of the address).
inline constexpr const char* AddressNoHost = "Adres nie zawiera nazwy serwera.";
// Three port faults are told apart: "host:" has nothing after the colon and gets this text,
// "host:abc" gets AddressBadPort, and "host:70000" gets AddressPortOutOfRange.
inline constexpr const char* AddressMissingPort = "Po \":\" w adresie brakuje numeru portu.";
inline constexpr const char* AddressBadPort = "\"%s\" nie jest numerem portu.";
// The limits are those of a 16-bit port with 0 left out: 65535 passes, 0 and 65536 do not. The
// port goes in as a string, so even a number too long for an integer can be shown as it was typed.
inline constexpr const char* AddressPortOutOfRange = "Port %s jest poza zakresem: numer portu to liczba od 1 do 65535.";
// The known schemes are written out by hand, so support for another one means adding it here and
// in ProgramHelp.
inline constexpr const char* AddressUnknownScheme = "Nieznany rodzaj adresu \"%s\": użyj ftp://, ftps://, ftpes:// lub sftp://.";
inline constexpr const char* AddressBadIPv6 = "\"%s\" nie jest poprawnym adresem IPv6.";
// In "[::1]x" the x is what this text complains of, while "[::1]:21" is well formed. Without the
// rule the rest of the input would be dropped unnoticed.
inline constexpr const char* AddressAfterBracket = "Po \"]\" adresu IPv6 może stać tylko \":port\".";
// A formatter turns the doubled percent sign into one, so this text has to be formatted although
// it takes no argument; shown raw it would have two. In an address a percent sign must be followed
// by two hexadecimal digits, so "%zz" is such a fault.
inline constexpr const char* AddressBadEscape = "Adres zawiera niepoprawny kod ze znakiem \"%%\".";
// Quotes no offending piece, unlike most of its neighbours: a control character has no visible
// form and could upset the line in which it is printed.
inline constexpr const char* AddressControlCharacter = "Adres zawiera znak sterujący.";
inline constexpr const char* AddressBadHost = "\"%s\" nie jest poprawną nazwą serwera.";
inline constexpr const char* AddressMalformed =
    "Niepoprawny adres \"%s\": wpisz host:port albo adres IPv6 w nawiasach: [adres]:port.";
// A remote name that cannot serve as a plain local file name (%s: the name, made printable).
inline constexpr const char* UnsafeLocalName = "Nazwa z serwera nie może być nazwą pliku lokalnego: \"%s\"";
// A name in a remote tree that is not a plain name (%s: the name, made printable).
inline constexpr const char* UnsafeRemoteName = "Nazwa z serwera nie jest zwykłą nazwą pliku: \"%s\"";
// Local files and directories (%s: the path; the second %s: the system's reason).
inline constexpr const char* CannotMakeLocalDirectory = "Nie można utworzyć katalogu \"%s\": %s";
inline constexpr const char* CannotDeleteLocal = "Nie można usunąć \"%s\": %s";
// %d: the limit; %s: the directory.
inline constexpr const char* TreeTooDeep = "Katalogi zagnieżdżone głębiej niż %d poziomy: \"%s\"";
// A link can lead back to a directory above it, so a walk down the tree would never end.
// TreeTooDeep reports a limit on the depth; this text names the cause.
inline constexpr const char* TreeLoop = "Katalog zawiera sam siebie (przez dowiązanie): \"%s\"";
// A local directory that cannot be opened (%s: its path).
inline constexpr const char* CannotOpenDirectory = "Nie można otworzyć katalogu \"%s\"";

// The program's command line.
inline constexpr const char* ProgramHelp =
    "Użycie: plovik [OPCJA]...\n"
    "Dwupanelowy klient FTP: serwer po lewej, pliki lokalne po prawej.\n"
    "\n"
    "  -h, --help     pokazuje tę pomoc i kończy\n"
    "      --version  pokazuje wersję programu i kończy\n"
    "\n"
    "Pole \"Host\" przyjmuje: host, host:port, [adres IPv6]:port\n"
    "oraz adres ftp://użytkownik@host:port/ścieżka. Połączenie próbuje TLS\n"
    "(AUTH TLS) i bez niego idzie jawnie, co widać w pasku stanu; ftpes:// wymaga\n"
    "TLS, a ftps:// używa TLS od pierwszego bajtu (port 990). sftp://użytkownik@host:port/ścieżka\n"
    "łączy przez SSH (SFTP, port 22); nieznany klucz serwera jest pokazywany do przyjęcia.\n"
    "Przyjmowane są też opcje biblioteki Qt, np. -platform offscreen.\n";
// %s: the argument.
inline constexpr const char* ProgramUnknownArgument =
    "plovik: nieznana opcja lub argument: \"%s\"\nWięcej informacji: plovik --help\n";
// Written for the terminal, since without a display there is no window to show it in; like the
// other program texts it therefore ends its own last line.
inline constexpr const char* ProgramNoDisplay =
    "plovik: nie można otworzyć okna: nie wskazano ekranu (zmienna DISPLAY nie jest ustawiona).\n"
    "Uruchom program w sesji graficznej.\n";
// %s: the toolkit's own account of the failure.
inline constexpr const char* ProgramDisplayFailed =
    "plovik: nie można otworzyć okna: brak połączenia z ekranem.\n%s\n";

// Saved sites: the site manager, its menu items, the keyring (%s: a site's name, a
// login and host, the file's path or the system's reason).
inline constexpr const char* MenuSiteManager = "Menedżer witryn...";
inline constexpr const char* MenuSaveAsSite = "Zapisz jako witrynę...";
inline constexpr const char* SiteManagerCaption = "Menedżer witryn";
inline constexpr const char* SitesHeading = "Witryny";
inline constexpr const char* SiteNew = "Nowa witryna";
inline constexpr const char* SiteNewFolder = "Nowy folder";
// The same word as MenuCopy for a different act: here it duplicates a saved site and transfers no
// file.
inline constexpr const char* SiteCopy = "Kopiuj";
inline constexpr const char* SiteRename = "Zmień nazwę";
inline constexpr const char* SiteDelete = "Usuń";
inline constexpr const char* SiteConnect = "Połącz";
inline constexpr const char* SiteSave = "Zapisz";
inline constexpr const char* SiteClose = "Zamknij";
// The labels of the site manager bring their own colon, unlike HostLabel and LoginLabel of the
// main window, so the code that places them must not add another.
inline constexpr const char* SiteNameLabel = "Nazwa:";
inline constexpr const char* SiteHostLabel = "Host:";
inline constexpr const char* SitePortLabel = "Port:";
inline constexpr const char* SiteProtocolLabel = "Protokół:";
inline constexpr const char* SiteLoginLabel = "Użytkownik:";
inline constexpr const char* SitePasswordLabel = "Hasło:";
// When this is ticked the password is not stored, as AccSiteAskPassword says, so each connect
// needs the question in SitePasswordPrompt.
inline constexpr const char* SiteAskPassword = "Pytaj o hasło przy każdym połączeniu";
inline constexpr const char* SiteModeLabel = "Tryb transferu:";
inline constexpr const char* SiteModePassive = "Pasywny";
inline constexpr const char* SiteModeActive = "Aktywny";
inline constexpr const char* SiteLocalDirectoryLabel = "Katalog lokalny:";
inline constexpr const char* SiteRemoteDirectoryLabel = "Katalog na serwerze:";
inline constexpr const char* SiteParallelLabel = "Równoczesne transfery:";
inline constexpr const char* SiteFolderLabel = "Folder:";
// The parentheses show that this is the choice of no folder and not a folder's name. A user could
// give a folder these very words, so the text is no reliable way to recognise the choice.
inline constexpr const char* SiteTopFolder = "(bez folderu)";
// The protocol choices differ in what a refusal of TLS does. This one can go on in plain text,
// SiteProtocolTLSRequired cannot, SiteProtocolImplicitTLS encrypts from the first byte, and
// SiteProtocolPlain is unencrypted from the start. SiteProtocolSftp, further down, belongs to the
// same set.
inline constexpr const char* SiteProtocolTLSIfOffered = "FTP z TLS, jeśli dostępny";
inline constexpr const char* SiteProtocolTLSRequired = "FTP z wymaganym TLS";
inline constexpr const char* SiteProtocolImplicitTLS = "FTP z niejawnym TLS (FTPS, port 990)";
inline constexpr const char* SiteProtocolPlain = "Zwykły FTP (bez szyfrowania)";
// Begins with a space so that it can follow a name directly: "Praca" becomes "Praca (kopia)".
inline constexpr const char* SiteCopySuffix = " (kopia)";
inline constexpr const char* SiteNamePrompt = "Nazwa witryny:";
inline constexpr const char* SiteFolderPrompt = "Nazwa folderu:";
// The rule differs from BadNewName: control characters are ruled out, but "/" is not mentioned,
// since these are names in a list and not on a disk.
inline constexpr const char* SiteBadName = "Nazwa witryny ani folderu nie może być pusta ani zawierać znaków sterujących.";
// For a choice that has outlived its site, such as a menu item for one that was deleted in the
// meantime.
inline constexpr const char* SiteGone = "Nie ma już takiej witryny.";
inline constexpr const char* SiteNoHost = "Witryna „%s” nie ma nazwy serwera.";
// Names the password because it is kept apart from the site, in the keyring, so the deletion has
// two things to remove.
inline constexpr const char* SiteConfirmDelete = "Usunąć witrynę „%s” razem z jej zapisanym hasłem?";
inline constexpr const char* SiteConfirmDeleteFolder = "Usunąć folder „%s” razem ze wszystkimi witrynami w nim?";
inline constexpr const char* SiteDeleteCaption = "Usuwanie witryny";
inline constexpr const char* SitePasswordCaption = "Hasło";
// A note that stands where a password would, not a value: read back and saved, it would replace
// the real password. ProxyPasswordKept follows the same rule.
inline constexpr const char* SitePasswordKept = "(zapisane hasło bez zmian)";
inline constexpr const char* SitePasswordPrompt = "Hasło użytkownika „%s” na serwerze %s:";
// The site file (%s: its path; the second %s: why).
inline constexpr const char* SitesUnreadable =
    "Nie można odczytać pliku witryn \"%s\": %s\n\nPlik zostaje nietknięty; zmiany witryn nie będą zapisywane, "
    "dopóki się go nie naprawi lub nie usunie.";
inline constexpr const char* SitesNotSaved = "Nie można zapisać pliku witryn \"%s\": %s";
// This reason and the two after it fill the second place of SitesUnreadable, hence no capital and
// no full stop. Here the file cannot be parsed at all; SitesBadFormat is for proper JSON with the
// wrong content.
inline constexpr const char* SitesNotJson = "to nie jest poprawny plik JSON (%s)";
inline constexpr const char* SitesBadFormat = "niepoprawna zawartość: %s";
// The file's format comes first, the highest one known here second: a file of format 3 met by a
// program that knows 2 gives "(format 3, ta wersja zna formaty do 2)". Rewriting such a file could
// lose what the newer version put there, and SitesUnreadable tells the user that it is left
// untouched.
inline constexpr const char* SitesNewerVersion =
    "plik zapisała nowsza wersja programu (format %d, ta wersja zna formaty do %d)";
// The keyring.
inline constexpr const char* NoKeyringCaption = "Brak magazynu haseł";
// Secret Service is the desktop's common interface to password stores. Without one the sites stay
// usable, as the password is asked for at each connect and nothing falls back to a file.
inline constexpr const char* NoKeyringNote =
    "Systemowy magazyn haseł (Secret Service) jest niedostępny.\n\n"
    "Hasła witryn nie są zapisywane: program zapyta o hasło przy połączeniu. "
    "Hasło nigdy nie jest zapisywane w pliku.";

// Pane tools: the comparison of the two directories, synchronised browsing, opening
// remote files for editing, the context menus and the properties dialog.
inline constexpr const char* MenuCompare = "Porównaj katalogi";
inline constexpr const char* MenuSyncBrowsing = "Synchroniczne przeglądanie";
inline constexpr const char* MenuOpen = "Otwórz";
inline constexpr const char* MenuCopyAddress = "Kopiuj adres";
inline constexpr const char* MenuProperties = "Właściwości...";
// %d: the number of entries that differ.
inline constexpr const char* CompareDifferences = "Porównanie katalogów: różniących się pozycji: %d";
// A text of its own lets a count of 0 read as a result; CompareDifferences would end in a bare
// "0".
inline constexpr const char* CompareNoDifferences = "Porównanie katalogów: bez różnic";
inline constexpr const char* CompareNotConnected = "Porównanie katalogów wymaga połączenia z serwerem";
// Begins with a space because it is appended to a result, as in "Porównanie katalogów: bez różnic
// (serwer nie podaje...". It limits what that result means: files of equal names count as equal
// here even if their contents differ.
inline constexpr const char* CompareNamesOnly = " (serwer nie podaje rozmiarów ani czasów: porównano tylko nazwy)";
inline constexpr const char* MarkOnlyHere = "Tylko po tej stronie";
// For one name that is a file on one side and a directory on the other. Comparing their sizes or
// times would say nothing useful.
inline constexpr const char* MarkKindDiffers = "Po drugiej stronie to inny rodzaj pozycji (plik albo katalog)";
inline constexpr const char* MarkSizeDiffers = "Inny rozmiar niż po drugiej stronie";
// Newer and older are seen from the entry that carries the mark, so one differing pair needs both
// texts: this one in one pane and MarkOlder in the other.
inline constexpr const char* MarkNewer = "Nowszy niż po drugiej stronie";
inline constexpr const char* MarkOlder = "Starszy niż po drugiej stronie";
// %s: the directory's name ("..": the parent).
inline constexpr const char* SyncNoLocalDirectory = "Synchroniczne przeglądanie: po stronie lokalnej nie ma katalogu „%s”";
// The two texts differ only in the side that lacks the directory. After either of them the panes
// no longer show matching places, so the user has to know which one stayed behind.
inline constexpr const char* SyncNoRemoteDirectory = "Synchroniczne przeglądanie: na serwerze nie ma katalogu „%s”";
// %s: the file's name.
inline constexpr const char* EditOpened = "Otwarto „%s”; zapisane w nim zmiany program zaproponuje wysłać na serwer";
inline constexpr const char* EditNoOpener = "Nie ma programu, który otworzyłby plik „%s”";
// %s: the file's name, then its path on the server.
inline constexpr const char* EditAskUpload = "Plik „%s” otwarty do edycji zmienił się.\n\nWysłać go na serwer jako %s?";
// The file has only been handed to the queue when this appears; whether the upload succeeded is
// known later, from the queue's tabs.
inline constexpr const char* EditQueued = "Zmieniony plik „%s” idzie na serwer przez kolejkę transferów";
// %s: the file's name.
inline constexpr const char* EditNotConnected =
    "Plik „%s” zmienił się, ale połączenie z jego serwerem jest zamknięte: nie wysłano go";
inline constexpr const char* EditCaption = "Zmieniony plik";
inline constexpr const char* PropertiesCaption = "Właściwości";
inline constexpr const char* PropertiesName = "Nazwa:";
inline constexpr const char* PropertiesPath = "Położenie:";
inline constexpr const char* PropertiesSize = "Rozmiar:";
inline constexpr const char* PropertiesTime = "Zmodyfikowano:";
inline constexpr const char* PropertiesPermissions = "Uprawnienia:";
// The octal form says the same as the letters: r counts 4, w 2 and x 1 in each group of three, so
// rw-r--r-- is 644 and rwxr-xr-x is 755.
inline constexpr const char* PropertiesMode = "Uprawnienia (ósemkowo):";
inline constexpr const char* PropertiesOwner = "Właściciel:";
inline constexpr const char* PropertiesApply = "Zmień uprawnienia";
inline constexpr const char* PropertiesUnknown = "nieznane";
inline constexpr const char* PropertiesDirectory = "katalog";
// The three digits stand for owner, group and others; a fourth in front holds the setuid, setgid
// and sticky bits. By this rule 644 and 0755 pass, while 64, 888 and 12345 do not.
inline constexpr const char* ModeBad = "Uprawnienia to trzy lub cztery cyfry ósemkowe, np. 644";
// %s: the new mode.
inline constexpr const char* ModeChanged = "Zmieniono uprawnienia na %s";
// In FTP changing permissions is a SITE extension that a server may lack. SFTP has an operation of
// its own for it, so ModeNotSupportedSftp must not mention the command.
inline constexpr const char* ModeNotSupported = "Serwer nie pozwala zmieniać uprawnień (nie zna polecenia SITE CHMOD)";
inline constexpr const char* ModeNotSupportedSftp = "Serwer SFTP nie pozwala zmieniać uprawnień";
inline constexpr const char* ModeNotConnected = "Brak połączenia z serwerem";
// %s: why (the server's reply or the system's reason).
inline constexpr const char* ModeRefused = "Nie zmieniono uprawnień: %s";
inline constexpr const char* EditSend = "Wyślij";
inline constexpr const char* EditKeep = "Nie wysyłaj";
inline constexpr const char* PropertiesClose = "Zamknij";
// Accessible names and descriptions of the pane tools.
inline constexpr const char* PropertiesDescription = "Rozmiar, czas modyfikacji i uprawnienia wybranej pozycji";
inline constexpr const char* ModeFieldDescription = "Nowe uprawnienia: trzy lub cztery cyfry ósemkowe, np. 644";
inline constexpr const char* ModeApplyDescription = "Zmienia uprawnienia pozycji na wpisane";
inline constexpr const char* ModeNoteName = "Wynik zmiany uprawnień";
inline constexpr const char* RemoteMenuName = "Menu podręczne plików na serwerze";
inline constexpr const char* LocalMenuName = "Menu podręczne plików lokalnych";
inline constexpr const char* ContextMenuDescription = "Polecenia dla wybranych pozycji (klawisz Menu lub Shift+F10)";
inline constexpr const char* AccCompare =
    "Zaznacza w obu panelach pozycje obecne tylko po jednej stronie oraz pliki o innym rozmiarze lub czasie";
inline constexpr const char* AccSyncBrowsing =
    "Wejście do katalogu lub wyjście z niego po jednej stronie robi to samo po drugiej, gdy jest tam taki katalog";
// Saving in the desktop's program changes only the private copy of a remote file. The server's
// file changes after the user has agreed to EditAskUpload.
inline constexpr const char* AccOpen =
    "Otwiera wybrany plik w programie pulpitu; plik z serwera z prywatnej kopii, której zapisane zmiany można odesłać";
// The password is left out because other programs can read the clipboard, and a copied address is
// often passed on.
inline constexpr const char* AccCopyAddress = "Kopiuje do schowka adres ftp:// wybranej pozycji, bez hasła";
inline constexpr const char* AccProperties = "Rozmiar, czas i uprawnienia wybranej pozycji; tu też zmiana uprawnień";
// The SOCKS proxy ("Transfer > Serwer pośredniczący...").
inline constexpr const char* MenuProxy = "Serwer pośredniczący...";
inline constexpr const char* ProxyCaption = "Serwer pośredniczący";
inline constexpr const char* ProxyKindLabel = "Rodzaj:";
inline constexpr const char* ProxyKindNone = "Brak (połączenie bezpośrednie)";
inline constexpr const char* ProxyKindSocks4 = "SOCKS 4";
// Plain SOCKS 4 carries only an IPv4 address, so the host name has to be resolved on this computer
// first; 4A hands the name to the proxy. SOCKS 5 can carry names and IPv6 addresses, and adds a
// login with a password.
inline constexpr const char* ProxyKindSocks4A = "SOCKS 4A (nazwę rozwiązuje serwer pośredniczący)";
inline constexpr const char* ProxyKindSocks5 = "SOCKS 5";
inline constexpr const char* ProxyHostLabel = "Host:";
inline constexpr const char* ProxyPortLabel = "Port:";
inline constexpr const char* ProxyUserLabel = "Użytkownik:";
inline constexpr const char* ProxyPasswordLabel = "Hasło:";
inline constexpr const char* ProxyPasswordKept = "(zapisane hasło bez zmian)";
inline constexpr const char* ProxyLoginNote = "Tylko SOCKS 5; puste pola: bez logowania.";
inline constexpr const char* ProxyNoHost = "Podaj nazwę lub adres serwera pośredniczącego.";
inline constexpr const char* ProxyBadHost = "Nazwa serwera pośredniczącego nie może zawierać spacji ani znaków sterujących.";
// Takes the entry as it was typed, so it is a string and not a number; the quotation marks make
// even an empty entry visible, as „”.
inline constexpr const char* ProxyBadPort = "Port serwera pośredniczącego musi być liczbą od 1 do 65535 (jest: „%s”).";
// The SOCKS 5 login gives each length in one byte, so 255 is the most it can express. Bytes are
// counted, not letters: "ż" takes two in UTF-8, so 128 of them make 256 bytes and are too many.
inline constexpr const char* ProxyBadUser = "Użytkownik i hasło serwera pośredniczącego mogą mieć najwyżej po 255 bajtów.";
inline constexpr const char* ProxyPasswordPrompt = "Hasło użytkownika „%s” serwera pośredniczącego %s:";
// In active mode the server opens the data connection towards the client, and that connection
// would not pass through the proxy. The text therefore offers both ways out, the passive mode or
// no proxy.
inline constexpr const char* ProxyActiveMode =
    "Tryb aktywny nie działa przez serwer pośredniczący: serwer FTP łączyłby się z pominięciem go. "
    "Włącz „Tryb Pasywny” albo wyłącz serwer pośredniczący.";
// %s:%d: the proxy; the last %s: what went wrong.
inline constexpr const char* ProxyRefused = "Serwer pośredniczący %s:%d odmówił połączenia: %s";
// Used when the proxy itself could not be reached; ProxyRefused is for one that answered and said
// no. The port is a %d in both, unlike the string in ProxyBadPort.
inline constexpr const char* ProxyUnreachable = "Nie można połączyć się z serwerem pośredniczącym %s:%d: %s";
// %s: the kind; %s:%d: the proxy.
inline constexpr const char* ProxyInUse = "Połączenie przez serwer pośredniczący %s %s:%d";
inline constexpr const char* ProxyRefusedShort = "odmowa serwera pośredniczącego";
// The reasons continue the sentence of ProxyRefused, so they start in lower case: "odmówił
// połączenia: nie przyjął użytkownika lub hasła".
inline constexpr const char* ProxyReasonAuth = "nie przyjął użytkownika lub hasła";
// In SOCKS 5 the two sides first agree on a login method and only then is the login checked. This
// text is about the first step, ProxyReasonAuth about the second.
inline constexpr const char* ProxyReasonAuthMethod = "żąda logowania, którego nie podano, albo go nie zna";
inline constexpr const char* ProxyReasonNoAnswer = "nie odpowiedział zgodnie z protokołem SOCKS";
// The proxy was reached, but its own way on to the FTP server failed. With ProxyReasonRules it was
// not willing to try.
inline constexpr const char* ProxyReasonTarget = "nie może połączyć się z serwerem FTP";
inline constexpr const char* ProxyReasonRules = "jego reguły nie pozwalają na to połączenie";
inline constexpr const char* ProxyReasonRejected = "odrzucił żądanie";
// For an answer that none of the reasons above covers. Its own placeholder is filled first, and
// the result then goes into ProxyRefused.
inline constexpr const char* ProxyReasonOther = "błąd SOCKS (%s)";
// The site manager's proxy section.
inline constexpr const char* SiteProxyGroup = "Serwer pośredniczący";
inline constexpr const char* SiteProxyUseLabel = "Połączenie:";
// Following the program's settings is not the same as SiteProxyNone, even while the program has no
// proxy: once one is set there, this choice begins to use it and the other stays direct.
inline constexpr const char* SiteProxyGlobal = "Jak w ustawieniach programu";
inline constexpr const char* SiteProxyNone = "Bez serwera pośredniczącego";
inline constexpr const char* SiteProxyOwn = "Własny serwer pośredniczący witryny";
// Puts the site's name in front of a complete fault, as in "Witryna „Praca”: Podaj nazwę lub adres
// serwera pośredniczącego.", so the user knows which site's settings to correct.
inline constexpr const char* SiteProxyInvalid = "Witryna „%s”: %s";
// What a screen reader says of the proxy's controls.
inline constexpr const char* ProxyKindName = "Rodzaj serwera pośredniczącego";
inline constexpr const char* ProxyKindDescription =
    "Brak, SOCKS 4, SOCKS 4A albo SOCKS 5; połączenia z serwerami FTP i SFTP idą przez wybrany serwer.";
inline constexpr const char* ProxyHostName = "Host serwera pośredniczącego";
inline constexpr const char* ProxyHostDescription = "Nazwa lub adres serwera pośredniczącego.";
inline constexpr const char* ProxyPortName = "Port serwera pośredniczącego";
// Only the range is a rule, the one ProxyBadPort reports; 1080 is the customary port of SOCKS and
// merely a hint.
inline constexpr const char* ProxyPortDescription = "Liczba od 1 do 65535; zwykle 1080.";
inline constexpr const char* ProxyUserName = "Użytkownik serwera pośredniczącego";
inline constexpr const char* ProxyUserDescription = "Tylko dla SOCKS 5; puste pole: bez logowania.";
inline constexpr const char* ProxyPasswordName = "Hasło serwera pośredniczącego";
inline constexpr const char* ProxyPasswordDescription =
    "Przechowywane w systemowym magazynie haseł, nigdy w pliku; puste pole zostawia zapisane hasło.";
inline constexpr const char* ProxyErrorName = "Błąd ustawień serwera pośredniczącego";
inline constexpr const char* ProxyErrorDescription = "Co trzeba poprawić, zanim ustawienia zostaną przyjęte.";
inline constexpr const char* ProxyDialogName = "Serwer pośredniczący";
inline constexpr const char* ProxyDialogDescription =
    "Serwer pośredniczący SOCKS, przez który idą połączenia, jeśli witryna nie wybiera inaczej.";
inline constexpr const char* ProxyOkName = "Zapisz ustawienia serwera pośredniczącego";
// A proxy is chosen while connecting, so a connection that is already open keeps the route it was
// made by; hence the remark about the next one.
inline constexpr const char* ProxyOkDescription =
    "Sprawdza pola i zapisuje je; hasło trafia do systemowego magazynu haseł. Działa od następnego połączenia.";
inline constexpr const char* ProxyCancelName = "Zamknij bez zmian";
inline constexpr const char* ProxyCancelDescription = "Zamyka okno; ustawienia serwera pośredniczącego zostają, jakie były.";
inline constexpr const char* SiteProxyUseName = "Serwer pośredniczący witryny";
inline constexpr const char* SiteProxyUseDescription =
    "Czy witryna łączy się przez serwer pośredniczący z ustawień programu, bez niego, czy przez własny.";
// The "Widok" menu and the panes' details view.
inline constexpr const char* MenuView = "Widok";
inline constexpr const char* MenuViewList = "Lista";
inline constexpr const char* MenuViewDetails = "Szczegóły";
inline constexpr const char* MenuFilter = "Filtr";
inline constexpr const char* ColumnName = "Nazwa";
inline constexpr const char* ColumnSize = "Rozmiar";
inline constexpr const char* ColumnType = "Typ";
inline constexpr const char* ColumnTime = "Zmodyfikowano";
// By ViewDetailsDescription this column and the owner's belong to the server's list; the local
// list does without them.
inline constexpr const char* ColumnPermissions = "Uprawnienia";
inline constexpr const char* ColumnOwner = "Właściciel";
inline constexpr const char* TypeDirectory = "Katalog";
// For a name without an extension; "raport.pdf" gets "Plik PDF" through TypeFileWithExtension.
inline constexpr const char* TypeFile = "Plik";
// A file with an extension (%s: the extension in capitals).
inline constexpr const char* TypeFileWithExtension = "Plik %s";
inline constexpr const char* TypeLink = "Dowiązanie";
inline constexpr const char* TypeOther = "Inny";
// A placeholder disappears as soon as something is typed, so the hint about Esc is repeated in
// FilterDescription.
inline constexpr const char* FilterPlaceholder = "Filtruj nazwy (Esc czyści)";
inline constexpr const char* RemoteListName = "Pliki na serwerze";
inline constexpr const char* RemoteListDescription =
    "Katalog serwera: Enter wchodzi do katalogu, Delete usuwa, F2 zmienia nazwę, Ctrl+F filtruje nazwy";
inline constexpr const char* LocalListName = "Pliki lokalne";
inline constexpr const char* LocalListDescription =
    "Pliki katalogu lokalnego: Delete usuwa, F2 zmienia nazwę, Ctrl+F filtruje nazwy";
inline constexpr const char* MenuSort = "Sortuj";
inline constexpr const char* MenuSortDescending = "Malejąco";
inline constexpr const char* ViewMenuDescription = "Sposób pokazywania list plików: lista, szczegóły, sortowanie i filtr";
inline constexpr const char* ViewListDescription = "Listy pokazują same nazwy";
inline constexpr const char* ViewDetailsDescription =
    "Listy pokazują kolumny: nazwę, rozmiar, typ, czas modyfikacji, a na serwerze uprawnienia i właściciela";
inline constexpr const char* ViewFilterDescription = "Pokazuje pole filtru nazw nad aktywną listą (Esc czyści filtr)";
// Promises that directories come first in any order, so a descending sort has to reverse the
// directories and the files each among themselves, not the list as a whole.
inline constexpr const char* SortMenuDescription = "Kolumna, według której sortowana jest aktywna lista; katalogi zawsze pierwsze";
inline constexpr const char* SortDescendingDescription = "Sortuje aktywną listę w odwrotnej kolejności";
inline constexpr const char* FilterName = "Filtr nazw";
inline constexpr const char* FilterDescription = "Pokazuje tylko nazwy zawierające wpisany tekst; Esc czyści filtr";
// The transfer queue (app/controller/TransferQueue, app/qt/QueuePane).
inline constexpr const char* QueueFilesOne = "%d plik";
// Polish counts in three forms: QueueFilesOne for exactly 1, this one for numbers ending in 2, 3
// or 4 unless they end in 12, 13 or 14, and QueueFilesMany for the rest. So 3 and 22 take "pliki",
// while 0, 5, 12 and 21 take "plików".
inline constexpr const char* QueueFilesFew = "%d pliki";
inline constexpr const char* QueueFilesMany = "%d plików";
// %s: the files left, the bytes left.
inline constexpr const char* QueueLeft = "Zostało: %s, %s";
// %s: the files left, of sizes not known.
inline constexpr const char* QueueLeftFiles = "Zostało: %s";
inline constexpr const char* QueuePausedNote = "wstrzymano";
inline constexpr const char* QueueCaption = "Kolejka transferów";
// Called simply the queue because, by AccQueueTabWaiting, it holds the files being transferred as
// well as those that wait.
inline constexpr const char* QueueTabWaiting = "Kolejka";
inline constexpr const char* QueueTabFailed = "Nieudane";
inline constexpr const char* QueueTabDone = "Zakończone";
inline constexpr const char* QueueColumnDirection = "Kierunek";
inline constexpr const char* QueueColumnLocal = "Plik lokalny";
inline constexpr const char* QueueColumnRemote = "Plik na serwerze";
inline constexpr const char* QueueColumnSize = "Rozmiar";
inline constexpr const char* QueueColumnProgress = "Postęp";
inline constexpr const char* QueueColumnState = "Stan";
inline constexpr const char* QueueColumnReason = "Przyczyna";
inline constexpr const char* QueueDownload = "Pobieranie";
inline constexpr const char* QueueUpload = "Wysyłanie";
// A third value for the direction column: the queue can hold deletions too, so not each of its
// rows is a transfer.
inline constexpr const char* QueueDelete = "Usuwanie";
inline constexpr const char* QueueStateWaiting = "Czeka";
inline constexpr const char* QueueStateRunning = "W toku";
inline constexpr const char* QueueStateDone = "Gotowe";
// Goes further than QueueStateDone: the result was compared after the transfer. QueueVerifiedSize
// and QueueVerifiedHash say what the comparison covered.
inline constexpr const char* QueueStateVerified = "Gotowe ✓";
inline constexpr const char* QueueStateFailed = "Nieudane";
inline constexpr const char* QueueStateSkipped = "Pominięte";
inline constexpr const char* QueueStatePaused = "Wstrzymane";
// The tooltip of a verified item: its size, and the hash compared.
inline constexpr const char* QueueVerifiedSize = "Sprawdzono rozmiar: %s B";
// The size comes first, then the name of the hash, then its value, as in "1024 B i skrót SHA-256:
// ...". Without a hash to compare, QueueVerifiedSize is the text to use, or two places would stay
// empty.
inline constexpr const char* QueueVerifiedHash = "Sprawdzono rozmiar: %s B i skrót %s: %s";
inline constexpr const char* QueueCancel = "Anuluj";
inline constexpr const char* QueueRetry = "Ponów";
inline constexpr const char* QueueRemove = "Usuń z kolejki";
inline constexpr const char* QueueMoveToTop = "Na początek";
inline constexpr const char* QueuePause = "Wstrzymaj";
// The partner of QueuePause. QueuePauseDescription covers pausing and resuming together, so it is
// the caption that tells which of them comes next.
inline constexpr const char* QueueResume = "Wznów";
inline constexpr const char* QueueCancelAll = "Anuluj wszystko";
inline constexpr const char* MenuQueuePane = "Kolejka transferów";
inline constexpr const char* QueueEmpty = "Kolejka jest pusta";
inline constexpr const char* QueuePaneDescription =
    "Pliki czekające na przesłanie, przesyłane, nieudane i zakończone, z postępem i sumami";
inline constexpr const char* QueueHeadingName = "Podsumowanie kolejki";
inline constexpr const char* QueueTabsName = "Karty kolejki";
inline constexpr const char* QueueTabsDescription = "Kolejka, nieudane i zakończone transfery";
inline constexpr const char* QueueListDescription =
    "Kierunek, plik lokalny, plik na serwerze, rozmiar, postęp, stan i przyczyna niepowodzenia";
inline constexpr const char* QueueCancelDescription = "Anuluje zaznaczone transfery";
inline constexpr const char* QueueRetryDescription = "Przenosi zaznaczone nieudane transfery z powrotem do kolejki";
inline constexpr const char* QueueRemoveDescription = "Usuwa zaznaczone pozycje z kolejki";
// "Jako następne" (as the next ones) is meant exactly: the files go ahead of those still waiting,
// and the transfers already running are not said to stop.
inline constexpr const char* QueueMoveToTopDescription = "Przesyła zaznaczone pliki jako następne";
inline constexpr const char* QueuePauseDescription = "Wstrzymuje lub wznawia całą kolejkę";
inline constexpr const char* QueueCancelAllDescription = "Anuluje wszystko, co czeka lub jest przesyłane";
inline constexpr const char* QueueTotalsName = "Sumy kolejki";
inline constexpr const char* MenuParallel = "Równoczesne transfery";
// A copy for another server while the queue works for the one it has (%s: that server).
inline constexpr const char* QueueOtherServer =
    "Kolejka przesyła jeszcze pliki serwera %s. Poczekaj na jej koniec albo ją anuluj.";
// The question "for all" beside an existing destination.
inline constexpr const char* ExistsForAll = "Tak samo dla wszystkich";
// Mirrors ExistsQuestion. In both texts the size of the file already there comes first and that of
// the incoming one second, so here the server's size goes before the local one.
inline constexpr const char* ExistsUploadQuestion = "Plik „%s” już istnieje na serwerze.\n\n"
                                                    "Na serwerze: %s\nWysyłany: %s\n\nCo zrobić?";
// The close with work in the queue.
inline constexpr const char* CloseQueueCaption = "Kolejka transferów";
// The placeholder takes a counted phrase such as "3 pliki", made with the plural forms above. Of
// the three answers, CloseQueueSave is the one that leads to SavedQueueQuestion at the next start.
inline constexpr const char* CloseQueueQuestion =
    "W kolejce zostało: %s.\n\nDokończyć przesyłanie przed zamknięciem, zapisać kolejkę na następne "
    "uruchomienie czy ją porzucić?";
inline constexpr const char* CloseQueueFinish = "Dokończ";
inline constexpr const char* CloseQueueSave = "Zapisz na później";
inline constexpr const char* CloseQueueDrop = "Porzuć";
// At the start, a queue saved by the last run (%s: the files; %s: the server).
inline constexpr const char* SavedQueueQuestion =
    "Poprzednie uruchomienie zostawiło w kolejce %s dla serwera %s.\n\nDokończyć je po połączeniu z tym serwerem?";
inline constexpr const char* SavedQueueCaption = "Zapisana kolejka";
// Agreeing to finish a saved queue transfers nothing yet. This line tells the user that it waits
// for a connection to the server it was made for.
inline constexpr const char* SavedQueueWaits = "Kolejka czeka na połączenie z serwerem %s";
// SFTP: the SSH server's host key (%s: the host, the known hosts file, the key's type,
// its SHA256 fingerprint), the passphrase of a key file, the server's own login prompts.
inline constexpr const char* HostKeyCaption = "Nieznany klucz serwera SSH";
// The file is named so that the user knows where "Ufaj zawsze" writes the key. SSH checks the host
// key before the user logs in, so the text can say that nothing of the login was sent.
inline constexpr const char* HostKeyQuestion =
    "Tożsamości serwera „%s” nie można potwierdzić: jego klucza nie ma w pliku %s.\n\n"
    "Typ klucza: %s\nOdcisk klucza:\n%s\n\n"
    "Porównaj odcisk z podanym przez administratora serwera. Nic z logowania nie zostało "
    "jeszcze wysłane. Czy ufać temu kluczowi? „Ufaj zawsze” zapisze go w tym pliku.";
// %s: the host; the known hosts file; the recorded key's type and fingerprint; the
// offered key's type and fingerprint; the file again.
inline constexpr const char* HostKeyChangedText =
    "UWAGA! Serwer „%s” przedstawił INNY klucz niż zapisany w pliku %s.\n\n"
    "Może to oznaczać, że ktoś podszywa się pod serwer i przechwytuje połączenie "
    "(w tym hasło). Połączenie odrzucono: nie wysłano ani loginu, ani hasła.\n\n"
    "Zapisany klucz (%s), odcisk:\n%s\n\n"
    "Klucz przedstawiony teraz (%s), odcisk:\n%s\n\n"
    "Jeśli administrator serwera wymienił klucz, usuń stary wpis z pliku %s i połącz się ponownie.";
// A changed key gets no question: HostKeyChangedText only reports the refusal and tells how to
// remove the old entry, while a changed certificate can still be accepted through
// TrustChangedQuestion.
inline constexpr const char* HostKeyChangedShort = "klucz serwera SSH się zmienił";
inline constexpr const char* OutcomeHostKeyRefused = "Odrzucono klucz serwera „%s”: nie połączono";
// The phrase unlocks the key file on this computer and is not the account's password, so the text
// names the key and not the server.
inline constexpr const char* KeyPassphrasePrompt = "Hasło klucza prywatnego %s:";
// %s: the host, then the server's prompt (made printable).
inline constexpr const char* ServerPromptCaption = "Logowanie";
// The words before the colon are the program's own and show who is asking; without them the
// server's prompt could pass for a question of the program.
inline constexpr const char* ServerPrompt = "Serwer %s pyta: %s";
// SSH encrypts commands and data in the same connection, so for SFTP there is no partly open state
// like LockTipDataClear.
inline constexpr const char* LockTipEncryptedSsh = "Połączenie szyfrowane (SSH): polecenia, hasło i dane.";
inline constexpr const char* SiteProtocolSftp = "SFTP (SSH, port 22)";
// The log's lines of SFTP operations, sent (">") and answered ("<"); %s: a path.
inline constexpr const char* LogSftpList = "sftp: opendir %s";
// SFTP is a binary protocol, so unlike the FTP lines of the log these are not the words sent: they
// describe the operation in the style of a command.
inline constexpr const char* LogSftpStat = "sftp: stat %s";
inline constexpr const char* LogSftpMakeDirectory = "sftp: mkdir %s";
inline constexpr const char* LogSftpRemoveDirectory = "sftp: rmdir %s";
inline constexpr const char* LogSftpRemove = "sftp: remove %s";
// %s: the old and the new path.
inline constexpr const char* LogSftpRename = "sftp: rename %s %s";
// %s: the mode (octal), then the path.
inline constexpr const char* LogSftpChmod = "sftp: chmod %s %s";
inline constexpr const char* LogSftpDownload = "sftp: get %s";
// %d: entries; %s: what the server answered.
inline constexpr const char* LogSftpEntries = "sftp: %d entries";
// For an operation that succeeds with nothing to report; a listing has LogSftpEntries with its
// count, and LogSftpAnswer carries the server's own words.
inline constexpr const char* LogSftpOk = "sftp: ok";
inline constexpr const char* LogSftpAnswer = "sftp: %s";
// The SSH session's own account of the connect (%s: its line).
inline constexpr const char* LogSsh = "ssh: %s";

// Drag and drop between and within the panes, and from the desktop's file manager.
inline constexpr const char* MoveCaption = "Przenoszenie";
// %s: the names moved; %s: the folder they go into.
inline constexpr const char* MoveQuestion = "Przenieść %s do katalogu „%s”?";
inline constexpr const char* MoveYes = "Przenieś";
// The move by the keyboard (%s: the names moved).
inline constexpr const char* MenuMoveTo = "Przenieś do...";
// The target is given by name from the list, or as [..] for the parent, so the move goes at most
// one level up or down.
inline constexpr const char* MoveToPrompt = "Przenieś %s do katalogu (nazwa katalogu z listy albo [..]):";
// A directory cannot become its own child: the target would lie inside the very thing that is
// being moved.
inline constexpr const char* MoveIntoItself = "Nie można przenieść katalogu „%s” do niego samego.";
inline constexpr const char* DropNotLocal =
    "Upuszczony adres „%s” nie wskazuje lokalnego pliku. Przyjmowane są tylko pliki tego komputera (file://); "
    "nic nie zostało wysłane.";
inline constexpr const char* DropBadName = "Upuszczonego pliku „%s” nie można wysłać: jego nazwa nie jest "
                                           "zwykłą nazwą pliku. Nic nie zostało wysłane.";
inline constexpr const char* DropMissing = "Upuszczonego pliku „%s” nie można odczytać: %s. Nic nie zostało wysłane.";
// A drag refers to the list as it stood when it began. If the list is read anew before the drop,
// the same row can hold another file, so nothing is done in place of acting on the wrong one.
inline constexpr const char* DropStale =
    "Lista zmieniła się w trakcie przeciągania. Nic nie zostało skopiowane ani przeniesione.";
inline constexpr const char* DropNoFolder = "Katalogu „%s” nie ma na liście. Nic nie zostało skopiowane ani przeniesione.";

} // namespace AppStrings

} // namespace plovik::app
