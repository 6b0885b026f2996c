#include "answerers/folder_answerer.h"

#include <map>
#include <memory>

#include "host/model_on_disk.h"
#include "replay/replay_store.h"

namespace sim {

namespace {

// The one answerer of a folder, with the object behind it.
struct Chosen {
  std::unique_ptr<ModelOnDisk> model;
  std::unique_ptr<replay::ReplayOnDisk> replay;
  sim_answerer answerer = {};
};

Chosen choose(const std::string& dir) {
  Chosen chosen;
  if (replay::replay_in_use(dir)) {
    chosen.replay.reset(new replay::ReplayOnDisk(dir));
    chosen.answerer = chosen.replay->answerer();
  } else {
    chosen.model.reset(new ModelOnDisk(dir));
    chosen.answerer = chosen.model->answerer();
  }
  return chosen;
}

}  // namespace

sim_answerer folder_answerer(const std::string& dir) {
  // Tests in one process use many folders, one after the other.
  static std::map<std::string, Chosen> chosen;
  auto found = chosen.find(dir);
  if (found == chosen.end()) found = chosen.emplace(dir, choose(dir)).first;
  return found->second.answerer;
}

}  // namespace sim
