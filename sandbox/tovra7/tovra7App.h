#pragma once

#include <set>
#include <string>

#include "sandboxServer.h"
#include "tovra7Fixture.h"

// The point-of-sale XML interface: answers Tovra7Query requests from the
// fixture, in the shapes the plugin reads.
class TTovra7App : public sandbox::IApplication {
 public:
  TTovra7App(const TTovra7Fixture& fixture, std::set<std::string> hiddenFunctions, bool indent)
      : fixture_(fixture), hiddenFunctions_(std::move(hiddenFunctions)), indent_(indent) {}

  bool Matches(const sandbox::Request& request, const std::string& name) const override;
  sandbox::Response Answer(const sandbox::Request& request,
                           const sandbox::Fault& appFault) override;
  std::vector<std::pair<std::string, std::string>> OwnFaults() const override;

 private:
  struct Outcome {
    bool ok = true;
    std::string errorText;
  };
  // Appends the answer of one command to `into`.
  Outcome Run(pugi::xml_node command, pugi::xml_node into) const;
  Outcome RunGetRefData(pugi::xml_node command, pugi::xml_node into) const;
  std::string Print(const pugi::xml_document& doc) const;
  std::string ErrorAnswer(const std::string& cmd, const std::string& text) const;

  const TTovra7Fixture& fixture_;
  std::set<std::string> hiddenFunctions_;  // lower case
  bool indent_;
};
