import { invoke } from "../bridge";
import type { UpdateStatus } from "./types";

export const updateClient = {
  check: () => invoke<UpdateStatus>("update_check"),
};
