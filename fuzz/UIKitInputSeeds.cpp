// Writes the seed corpus of fuzz_uikitinput: event scripts with touches, typing and lifecycle
// events (first byte 0), and PNG images whole, cut short and damaged (first byte 1).

#include "Kits/UIKit/Testing/SolidPNG.h"
#include "fuzz/SeedWriter.h"

#include <string>
#include <vector>

namespace
{
std::string Png(unsigned width, unsigned height)
{
    const uint8_t grey[4] = {0x7F, 0x7F, 0x7F, 0x7F};
    const std::vector<uint8_t> bytes = SolidPNG(width, height, grey);
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const std::string script = std::string(1, '\0') +
                               "# time kind [pointer x y]\n"
                               "0 press 1 10 10\n0.1 move 1 20 20\n0.2 release 1 20 20\n"
                               "0.3 type Hello \xC3\xA9\xF0\x9F\x98\x80\n0.4 backspace\n0.5 return\n"
                               "0.6 resign\n0.7 activate\n0.8 memory\n1 quit\n";
    bool ok = WriteSeed(folder, "script", script);
    ok = WriteSeed(folder, "bad-lines", std::string(1, '\0') + "x\n1 type\n-1 press 1 2 3\n2 return now\n") && ok;
    const std::string png = Png(3, 2);
    ok = WriteSeed(folder, "png", std::string(1, '\1') + png) && ok;
    ok = WriteSeed(folder, "png-cut", std::string(1, '\1') + png.substr(0, png.size() / 2)) && ok;
    std::string damaged = png;
    damaged[18] = char(0xFF);
    ok = WriteSeed(folder, "png-huge-width", std::string(1, '\1') + damaged) && ok;
    return ok ? 0 : 1;
}
