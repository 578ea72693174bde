// The about window's controller: its caption, its lines and its OK button.
#pragma once

#include <string>
#include <vector>

namespace plovik::app {

// The release line of a version, "0.1" of "0.1.0": what the about window shows.
std::string ReleaseLine(const std::string& AVersion);

// The user-interface operations of the about window.
class TForm2View {
public:
    virtual ~TForm2View() = default;
    // Shows the window without making it modal; a shown window stays the one window.
    virtual void ShowWindow() = 0;
    // Closes (hides) the window.
    virtual void HideWindow() = 0;
};

class TForm2 {
public:
    explicit TForm2(TForm2View* AView) : FView(AView) {}

    static std::string Caption();
    // The lines of ListBox1, in order.
    static const std::vector<std::string>& Lines();

    // Shown by the main window's about command.
    void Show();
    // OK: close the window.
    void Button1Click();

private:
    TForm2View* FView;
};

} // namespace plovik::app
