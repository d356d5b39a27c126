#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterLibraryOnce(bool& registered, std::initializer_list<LibraryRegistrationStep> steps)
{
    if (registered)
        return;
    // Set first: libraries register the ones below them, and a shared lower library is
    // reached again through every path.
    registered = true;
    for (LibraryRegistrationStep step : steps)
        step();
}
