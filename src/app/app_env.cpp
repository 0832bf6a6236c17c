// The App's environment in the real program, apart from app.cpp so that tests
// which give the App an environment of their own never reach the desktop.
#include "app/app.h"
#include "ntfs/scan_mft.h"
#include "platform/fs.h"

namespace ks {

AppEnv defaultAppEnv() {
  AppEnv env;
  env.snapBase = ks::snapBase();
  env.readTable = scanMFT;
  env.drives = drives;
  env.openInFileManager = openInFileManager;
  env.relaunchElevated = relaunchElevated;
  env.elevated = fs::elevated;
  env.folders = &fs::systemFolders();
  return env;
}

}  // namespace ks
