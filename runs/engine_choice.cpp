/*
 * Settles which engine a run uses and words the reason shown to the user. With no engine asked
 * for, the code at hand decides and there is always an answer; an engine asked for is checked
 * against that code.
 */
#include "runs/engine_choice.h"

#include "runs/run_refusal.h"
#include "sim/board_layout.h"
#include "sim/text_format.h"

namespace flashupd {

namespace {

EngineChoice chosen_for_the_code(bool updater, bool image_code, const sim::ProgramReading& image) {
  // The updater comes before the image's own code: with both present, the reason names --updater.
  if (updater) return {sim::Engine::kArm, "--updater gives the ARM code, which the ARM engine runs"};
  if (image_code)
    return {sim::Engine::kArm, "the image carries ARM code at " + sim::hex(sim::layout::kCodeBase) +
                                   ", which the ARM engine runs"};
  return {sim::Engine::kHost, "the image carries no ARM code at " + sim::hex(sim::layout::kCodeBase) + " (" +
                                  sim::no_arm_code_reason(image) +
                                  "): the updater built into flashupd runs it on the host engine; a board "
                                  "would not start this image"};
}

}  // namespace

EngineChoice choose_engine(std::optional<sim::Engine> asked, bool updater, const sim::ProgramReading& image,
                           const std::string& image_path) {
  // A reading may hold no program, so that is tested before the dereference.
  const bool image_code = image.program && sim::carries_arm_code(*image.program);
  if (!asked) return chosen_for_the_code(updater, image_code, image);
  // Accepted even when an updater was given; take_cpu in prepare_run refuses that pair afterwards.
  if (*asked == sim::Engine::kHost)
    return {sim::Engine::kHost, "--engine host: the updater built into flashupd"};
  if (updater) return {sim::Engine::kArm, "--engine arm, with the code of --updater"};
  if (image_code) return {sim::Engine::kArm, "--engine arm, with the image's ARM code"};
  throw RunRefusal(RunField::kEngine,
                   image_path + " carries no ARM code at " + sim::hex(sim::layout::kCodeBase) + " (" +
                       sim::no_arm_code_reason(image) + "); give --updater ELF, or use --engine host");
}

}  // namespace flashupd
