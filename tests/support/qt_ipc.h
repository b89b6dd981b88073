// What a Qt program killed before it could clean up leaves behind: the System V shared memory
// and semaphores of its QSharedMemory and QSystemSemaphore, keyed with ftok(TMPDIR/qipc_*, 'Q').
// A test that gives the program a TMPDIR of its own removes them by those files.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <filesystem>
#include <string>

namespace testsupport {

inline void RemoveQtIpc(const std::filesystem::path& tmpDir) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(tmpDir, ignored)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("qipc_"))
      continue;
    const key_t key = ftok(entry.path().c_str(), 'Q');
    if (name.find("sharedmemory") != std::string::npos) {
      const int id = shmget(key, 0, 0);
      if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    } else {
      const int id = semget(key, 0, 0);
      if (id >= 0)
        semctl(id, 0, IPC_RMID);
    }
  }
}

}  // namespace testsupport
