// The bookmarks' section of the workspace sidebar.
import { registerWorkspaceSection } from "../canvas/ui-state";
import { BookmarksSection } from "./Bookmarks";

registerWorkspaceSection(BookmarksSection);
