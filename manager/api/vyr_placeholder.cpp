// Vyr exports are added by the engine manager.
