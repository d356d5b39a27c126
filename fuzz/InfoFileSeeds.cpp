// Writes the seed corpus of fuzz_infofile: an Info file with the keys the shell reads, and
// forms with comments, bad lines and odd line ends.

#include "fuzz/SeedWriter.h"

#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const std::string shell = "UIStatusBarHidden=true\n"
                              "UIStatusBarStyle=UIStatusBarStyleDefault\n"
                              "UISupportedInterfaceOrientations=UIInterfaceOrientationPortrait, "
                              "UIInterfaceOrientationLandscapeLeft\n"
                              "UILaunchStoryboardName=LaunchScreen\n"
                              "Virel_LoadingActivityIndicatorStyle=-1\n";
    bool ok = WriteSeed(folder, "shell-keys", shell);
    ok = WriteSeed(folder, "comments-and-blanks", std::string("# settings\n\n \t \nKey = spaced value \r\n")) && ok;
    const char badLines[] = "no equals\n=no key\nbad key=1\nKey=1\nKey=2\nnul\0=x\n";
    ok = WriteSeed(folder, "bad-lines", std::string(badLines, sizeof(badLines) - 1)) && ok;
    ok = WriteSeed(folder, "no-line-end", std::string("Last=value")) && ok;
    return ok ? 0 : 1;
}
