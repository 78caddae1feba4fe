#pragma once
// quindle --spectrogram FILE OUT.png: the file's spectrum picture, with the cut of an earlier encode marked when
// the deep check finds one.

#include <string>

namespace quindle {

// Prints the file's verdict line as --check --deep does and writes the picture, as PNG whatever the target's
// name (saying so when it does not end in .png). Returns the exit status: 0 when the picture was written, whatever
// the verdict; 1 when it could not be made or written; 2 when the verdict line could not be written.
int writeSpectrogramPicture(int& argc, char** argv, const std::string& file, const std::string& target);

}  // namespace quindle
