import { SidebarTree } from "../../databases/sidebar/SidebarTree";
import { TabBar } from "./TabBar";
import { ContentArea } from "./ContentArea";

// The screens of an open connection. The first screen shows none of them, so the layout loads
// this module only once a connection is open: its code stays off the start-up path.

export function WorkspaceSidebar() {
  return <SidebarTree />;
}

/** The tab strip and the open tab; kept mounted (hidden) behind the connection screen. */
export function WorkspaceTabs({ hidden }: { hidden: boolean }) {
  return (
    <div className="flex min-h-0 flex-1 flex-col" style={{ display: hidden ? "none" : undefined }}>
      <TabBar />
      <ContentArea />
    </div>
  );
}
