import { adminCreateAccount, adminManageAccount, type AdminUser } from "../api/service";
import { USERNAME_MAX, USERNAME_MIN } from "../../contract";
import { accountState } from "./adminData";
import { fieldValue, submitted } from "./formField";
import type { AdminConsole } from "./useAdminConsole";

type Props = Pick<AdminConsole, "busy" | "run" | "ask"> & { users: AdminUser[] };

export function AccountsSection({ users, busy, run, ask }: Props) {
  return (
    <>
      <section className="admin-card">
        <h3>Create an account</h3>
        <form
          className="admin-form"
          onSubmit={async (event) => {
            const form = submitted(event);
            const username = fieldValue(form, "username");
            const created = await run(
              (token) => adminCreateAccount(token, username),
              "Account created. The user can set a password at sign-in.",
            );
            if (created) form.reset();
          }}
        >
          <input name="username" aria-label="New username" placeholder="Username" required minLength={USERNAME_MIN} maxLength={USERNAME_MAX} />
          <button type="submit" className="primary" disabled={busy}>
            Create account
          </button>
        </form>
      </section>
      <section className="admin-card">
        <h3>{"Accounts · " + users.length}</h3>
        {users.map((user) => (
          <div className="admin-row" key={String(user.id)}>
            <div>
              <strong>{user.username}</strong>
              <small>{accountState(user)}</small>
            </div>
            {!user.admin && (
              <div className="admin-actions">
                {user.hasPassword && (
                  <button
                    type="button"
                    className="button"
                    disabled={busy}
                    onClick={() =>
                      ask("Reset password for " + user.username + "?", (token) => adminManageAccount(token, user.id, "reset"))
                    }
                  >
                    Reset password
                  </button>
                )}
                {user.disabled ? (
                  <button
                    type="button"
                    className="button"
                    disabled={busy}
                    onClick={() => void run((token) => adminManageAccount(token, user.id, "enable"))}
                  >
                    Enable
                  </button>
                ) : (
                  <button
                    type="button"
                    className="button"
                    disabled={busy}
                    onClick={() => ask("Disable " + user.username + "?", (token) => adminManageAccount(token, user.id, "disable"))}
                  >
                    Disable
                  </button>
                )}
              </div>
            )}
          </div>
        ))}
      </section>
    </>
  );
}
