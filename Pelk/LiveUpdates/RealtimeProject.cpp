/*
 * Builds the deployment's two realtime projects from AppConfiguration's production and development
 * database URLs and anonymous keys.
 */
#include "Pelk/LiveUpdates/RealtimeProject.h"

#include "Pelk/Core/AppConfiguration.h"

namespace pelk {

RealtimeProjects RealtimeProjects::deployment() {
  return {.production = {AppConfiguration::productionDatabaseURL, AppConfiguration::productionAnonKey()},
          .development = {AppConfiguration::developmentDatabaseURL, AppConfiguration::developmentAnonKey()}};
}

}  // namespace pelk
